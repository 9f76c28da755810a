#include "platform/gtk/gtk_shell.h"

#include "platform/gtk/shell_app.h"

namespace brivane::platform::gtk {

Result<int> run(AppConfig config) {
    // Lives until the process ends: background work may still hold it.
    auto* app = new GtkShellApp(std::move(config));
    return app->run();
}

}  // namespace brivane::platform::gtk
