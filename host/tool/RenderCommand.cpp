// quor render: registered here, built out in its own change.
#include "host/HostError.h"
#include "host/tool/Commands.h"

namespace quor::tool {

void addRenderCommand(CLI::App& app, GlobalOptions&) {
    auto* cmd = app.add_subcommand("render", "Not available in this build");
    cmd->allow_extras();
    cmd->callback([] { throw UsageError("quor render is not available in this build"); });
}

}  // namespace quor::tool
