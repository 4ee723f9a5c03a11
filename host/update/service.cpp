#include "update/service.h"

namespace tarvo::update {

void offer_update_operations(bridge::Bridge& bridge, bridge::WorkerPool& workers, UpdateServices& services) {
  using bridge::Call;
  using bridge::Reply;
  auto& handles = bridge.handles();

  bridge.offer("update_check", [&services, &handles, &workers](const Call& call, const Reply& reply) {
    workers.post([&services, &handles, args = call.args, reply] {
      auto offered = check_for_update(services.http, services.context, args);
      if (!offered) return reply.reject(offered.error());
      if (!*offered) return reply.resolve();
      auto description = offer_update(handles, std::move(*offered));
      if (!description) return reply.reject(description.error());
      reply.resolve(std::move(*description));
    });
  });

  bridge.offer("app_restart", [&services](const Call&, const Reply& reply) {
    reply.resolve();
    services.request_restart();
  });
}

}  // namespace tarvo::update
