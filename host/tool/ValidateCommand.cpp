// quor validate: registered here, built out in its own change.
#include "host/HostError.h"
#include "host/tool/Commands.h"

namespace quor::tool {

void addValidateCommand(CLI::App& app, GlobalOptions&) {
    auto* cmd = app.add_subcommand("validate", "Not available in this build");
    cmd->allow_extras();
    cmd->callback([] { throw UsageError("quor validate is not available in this build"); });
}

}  // namespace quor::tool
