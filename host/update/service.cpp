/*
 * Binds the four update commands to the check, download and install steps and turns the outcome of
 * each into one reply. A check stores an offer in the handle table and answers with its
 * description; later calls name that offer by resource id. Separate download and install calls
 * pass the bytes through a second handle, while the combined call keeps them in a local variable.
 * Failures travel as message strings up to the handler, which rejects the call with them.
 */
#include "update/service.h"

#include "bridge/channel.h"
#include "update/download.h"
#include "update/installer.h"

namespace tarvo::update {
namespace {

std::string invalid_resource(std::uint32_t rid) { return "The resource id " + std::to_string(rid) + " is invalid."; }

// The download half shared by `update_download` and `update_download_and_install`: the offered
// update behind `rid`, downloaded with progress on `onEvent` and verified. The channel is always
// ended before the call is answered.
struct DownloadArgs {
  std::uint32_t rid;       // the offered update
  std::uint64_t on_event;  // the channel for progress events
  DownloadRequest request;
  // Braced initialisers are evaluated in order, so `rid` is read before `onEvent`, and both before
  // the request's own fields.
  static DownloadArgs read(bridge::ArgReader& in) {
    return {.rid = in.resource_id("rid"), .on_event = in.channel("onEvent"), .request = DownloadRequest::read(in)};
  }
};

struct InstallArgs {
  std::uint32_t update_rid;  // the offered update
  std::uint32_t bytes_rid;   // its downloaded bytes
  static InstallArgs read(bridge::ArgReader& in) {
    return {.update_rid = in.resource_id("updateRid"), .bytes_rid = in.resource_id("bytesRid")};
  }
};

// Returns the offer along with the bytes because the combined command passes both to
// `install_update`. The shared pointer also keeps the offer alive if its handle is closed while
// the download runs.
std::expected<std::pair<std::shared_ptr<OfferedUpdate>, std::string>, std::string> download_for_call(
    UpdateServices& services, bridge::HandleTable& handles, const bridge::Call& call, const DownloadArgs& args) {
  auto offered = handles.get<OfferedUpdate>(args.rid);
  if (!offered) return std::unexpected(invalid_resource(args.rid));
  // The window label is copied into the callback while `services` is only referenced. Each
  // progress script goes to the window that made the call.
  bridge::ChannelWriter events(args.on_event, [&services, label = call.window_label](std::string script) {
    services.run_script(label, std::move(script));
  });
  // The kept offer never changes, so its handle can be downloaded again.
  auto bytes = download_update(
      services.http, services.context, *offered, args.request,
      [&events](const nlohmann::ordered_json& e) { events.send(e); }, services.stop);
  // Comes before the error test so that a failed download ends the channel just as a finished one
  // does.
  events.end();
  if (!bytes) return std::unexpected(bytes.error());
  return std::pair(std::move(offered), std::move(*bytes));
}

}  // namespace

std::vector<bridge::Offer> update_operations(UpdateServices& services, bridge::HandleTable& handles) {
  using bridge::Call;
  using bridge::Kind;
  using bridge::Reply;
  using bridge::Thread;
  return {
      bridge::declare<CheckRequest>(
          "update_check", Kind::module_operation, Thread::update_workers,
          [&services, &handles](const Call&, const CheckRequest& request, const Reply& reply) {
            auto offered = check_for_update(services.http, services.context, request, services.stop);
            // The result has two layers: an error means the check failed, and an empty value
            // inside a good result means there is no update. The second is a success, answered
            // without a value.
            if (!offered) return reply.reject(offered.error());
            if (!*offered) return reply.resolve();
            auto description = offer_update(handles, services.context, std::move(*offered));
            if (!description) return reply.reject(description.error());
            reply.resolve(std::move(*description));
          }),
      bridge::declare<DownloadArgs>(
          "update_download", Kind::module_operation, Thread::update_workers,
          [&services, &handles](const Call& call, const DownloadArgs& args, const Reply& reply) {
            auto downloaded = download_for_call(services, handles, call, args);
            if (!downloaded) return reply.reject(downloaded.error());
            auto kept = std::make_shared<DownloadedUpdate>();
            kept->bytes = std::move(downloaded->second);
            // The reply is the new handle's id, which the page sends back as `bytesRid` to
            // `update_install`. The offer's handle stays open because that call needs it too.
            reply.resolve(handles.add(std::move(kept)));
          }),
      bridge::declare<DownloadArgs>(
          "update_download_and_install", Kind::module_operation, Thread::update_workers,
          [&services, &handles](const Call& call, const DownloadArgs& args, const Reply& reply) {
            // On Linux, a download that could never be installed here is not started.
            if (services.context.words.os == "linux") {
              if (auto missing = install_step_missing(services.installer, services.context.install_helper))
                return reply.reject(*missing);
            }
            auto downloaded = download_for_call(services, handles, call, args);
            if (!downloaded) return reply.reject(downloaded.error());
            // Uses the offer returned with the bytes, not a second lookup, so closing its handle
            // during the download does not fail the installation.
            auto installed = install_update(downloaded->second, *downloaded->first, services.installer,
                                            services.context, services.pre_exit_cleanup);
            if (!installed) return reply.reject(installed.error());
            reply.resolve();
          }),
      bridge::declare<InstallArgs>("update_install", Kind::module_operation, Thread::update_workers,
                                   [&services, &handles](const Call&, const InstallArgs& args, const Reply& reply) {
                                     // Both ids are looked up before anything is installed. If
                                     // both are bad, the message names the offer's.
                                     auto offered = handles.get<OfferedUpdate>(args.update_rid);
                                     if (!offered) return reply.reject(invalid_resource(args.update_rid));
                                     auto downloaded = handles.get<DownloadedUpdate>(args.bytes_rid);
                                     if (!downloaded) return reply.reject(invalid_resource(args.bytes_rid));
                                     auto installed = install_update(downloaded->bytes, *offered, services.installer,
                                                                     services.context, services.pre_exit_cleanup);
                                     if (!installed) return reply.reject(installed.error());
                                     // Reached only on success: after a failed installation the
                                     // bytes stay in the table, and `update_install` can be called
                                     // again with the same ids without another download.
                                     handles.close(args.bytes_rid);  // installed: its bytes are not needed again
                                     reply.resolve();
                                   }),
  };
}

}  // namespace tarvo::update
