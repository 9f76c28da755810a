// The window's web view. Until the environment is made, a window holds none.
#include "common/texts.h"
#include "platform/win32/shell/shell_app.h"
#include "platform/win32/shell/shell_window.h"

namespace brivane::platform::win32 {

void ShellApp::start_environment() {
    if (config_.setup)
        if (auto ok = config_.setup(*this); !ok) fail(ok.error());
}

void ShellWindow::resize_view() {}
void ShellWindow::drop_view() {}

void ShellWindow::send_event(std::optional<uint64_t>, const std::string&, const std::string&) {}

Task<Result<std::string>> ShellWindow::current_url() {
    return app_.on_main([]() -> Result<std::string> { return error(std::string(texts::origin_unavailable)); });
}
Task<Result<Document>> ShellWindow::current_document() {
    return app_.on_main([]() -> Result<Document> { return error(std::string(texts::origin_unavailable)); });
}
Task<Result<void>> ShellWindow::eval(std::string) {
    return app_.on_main([]() -> Result<void> { return error(std::string(texts::script_failed)); });
}
Task<Result<void>> ShellWindow::eval_in(uint64_t, std::string) {
    return app_.on_main([]() -> Result<void> { return error(std::string(texts::script_failed)); });
}

}  // namespace brivane::platform::win32
