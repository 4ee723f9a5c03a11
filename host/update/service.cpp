#include "update/service.h"

#include "bridge/channel.h"
#include "update/download.h"
#include "update/installer.h"
#include "update/request_args.h"

namespace tarvo::update {
namespace {

std::string invalid_resource(std::uint32_t rid) { return "The resource id " + std::to_string(rid) + " is invalid."; }

// The download half shared by `update_download` and `update_download_and_install`: the offered
// update behind `rid`, downloaded with progress on `onEvent` and verified. The channel is always
// ended before the call is answered.
std::expected<std::pair<std::shared_ptr<OfferedUpdate>, std::string>, std::string> download_for_call(
    UpdateServices& services, bridge::HandleTable& handles, const bridge::Call& call) {
  auto rid = rid_arg(call.args, "rid", call.command);
  if (!rid) return std::unexpected(rid.error());
  auto channel = bridge::channel_arg(call.args, "onEvent", call.command);
  if (!channel) return std::unexpected(channel.error());
  auto offered = handles.get<OfferedUpdate>(*rid);
  if (!offered) return std::unexpected(invalid_resource(*rid));
  bridge::ChannelWriter events(*channel, [&services, label = call.window_label](std::string script) {
    services.run_script(label, std::move(script));
  });
  // A copy: the kept offer never changes, so its handle can be downloaded again.
  const OfferedUpdate update = *offered;
  auto bytes = download_update(
      services.http, update, call.args, call.command, [&events](const nlohmann::ordered_json& e) { events.send(e); },
      services.stop);
  events.end();
  if (!bytes) return std::unexpected(bytes.error());
  return std::pair(std::move(offered), std::move(*bytes));
}

}  // namespace

void offer_update_operations(bridge::Bridge& bridge, bridge::WorkerPool& workers, UpdateServices& services) {
  using bridge::Call;
  using bridge::Reply;
  auto& handles = bridge.handles();

  bridge.offer("update_check", [&services, &handles, &workers](const Call& call, const Reply& reply) {
    workers.post([&services, &handles, args = call.args, reply] {
      auto offered = check_for_update(services.http, services.context, args, services.stop);
      if (!offered) return reply.reject(offered.error());
      if (!*offered) return reply.resolve();
      auto description = offer_update(handles, std::move(*offered));
      if (!description) return reply.reject(description.error());
      reply.resolve(std::move(*description));
    });
  });

  bridge.offer("update_download", [&services, &handles, &workers](const Call& call, const Reply& reply) {
    workers.post([&services, &handles, call, reply] {
      auto downloaded = download_for_call(services, handles, call);
      if (!downloaded) return reply.reject(downloaded.error());
      auto kept = std::make_shared<DownloadedUpdate>();
      kept->bytes = std::move(downloaded->second);
      reply.resolve(handles.add(std::move(kept)));
    });
  });

  bridge.offer("update_download_and_install", [&services, &handles, &workers](const Call& call, const Reply& reply) {
    workers.post([&services, &handles, call, reply] {
      // On Linux, a download that could never be installed here is not started.
      if (services.context.words.os == "linux") {
        if (auto missing = install_step_missing(services.installer, services.context.install_helper))
          return reply.reject(*missing);
      }
      auto downloaded = download_for_call(services, handles, call);
      if (!downloaded) return reply.reject(downloaded.error());
      auto installed = install_update(downloaded->second, *downloaded->first, services.installer, services.context,
                                      services.pre_exit_cleanup);
      if (!installed) return reply.reject(installed.error());
      reply.resolve();
    });
  });

  bridge.offer("update_install", [&services, &handles, &workers](const Call& call, const Reply& reply) {
    workers.post([&services, &handles, call, reply] {
      auto update_rid = rid_arg(call.args, "updateRid", call.command);
      if (!update_rid) return reply.reject(update_rid.error());
      auto bytes_rid = rid_arg(call.args, "bytesRid", call.command);
      if (!bytes_rid) return reply.reject(bytes_rid.error());
      auto offered = handles.get<OfferedUpdate>(*update_rid);
      if (!offered) return reply.reject(invalid_resource(*update_rid));
      auto downloaded = handles.get<DownloadedUpdate>(*bytes_rid);
      if (!downloaded) return reply.reject(invalid_resource(*bytes_rid));
      auto installed =
          install_update(downloaded->bytes, *offered, services.installer, services.context, services.pre_exit_cleanup);
      if (!installed) return reply.reject(installed.error());
      handles.close(*bytes_rid);  // installed: its bytes are not needed again
      reply.resolve();
    });
  });

  bridge.offer("app_restart", [&services](const Call&, const Reply& reply) {
    reply.resolve();
    services.request_restart();
  });
}

}  // namespace tarvo::update
