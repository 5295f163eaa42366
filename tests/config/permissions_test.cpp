/*
 * Checks the allow list that decides which commands a page window may invoke. Every known window
 * is crossed with every granted and every refused command, so all seven windows must get the same
 * answers. Unknown window labels are tried last, with a command that is otherwise granted.
 */
#include <config/permissions.h>

#include <gtest/gtest.h>

namespace quillow::config {
namespace {

TEST(PagePermissions, only_the_operations_the_page_uses_are_granted) {
  const std::vector<std::string_view> windows = {"control-panel", "pet",        "pet-bubble",    "pet-menu",
                                                 "pet-scale",     "screenshot", "screenshot-pin"};
  // Adding an operation to the page means granting it in the permission code and listing it here;
  // this list does not notice extra grants by itself.
  const std::vector<std::string_view> granted = {"plugin:event|listen",
                                                 "plugin:event|unlisten",
                                                 "plugin:window|set_focus",
                                                 "plugin:window|set_title",
                                                 "plugin:window|start_dragging",
                                                 "plugin:window|set_shape",
                                                 "plugin:window|internal_toggle_maximize"};
  // Several refusals share a plugin with a granted command, so a grant by plugin prefix would fail
  // here. The last two are near misses of set_focus, one with a trailing space and one with a
  // capital W: names must match exactly, without trimming or case folding.
  const std::vector<std::string_view> refused = {"plugin:window|set_fullscreen",
                                                 "plugin:window|center",
                                                 "plugin:webview|create_webview",
                                                 "plugin:clipboard-manager|read_text",
                                                 "plugin:global-shortcut|register",
                                                 "plugin:updater|check",
                                                 "plugin:app|exit",
                                                 "plugin:app|app_hide",
                                                 "plugin:window|set_size",
                                                 "plugin:window|set_ignore_cursor_events",
                                                 "plugin:window|set_focus ",
                                                 "plugin:Window|set_focus"};
  for (auto window : windows) {
    for (auto cmd : granted) EXPECT_TRUE(page_may_invoke(window, cmd)) << window << " " << cmd;
    for (auto cmd : refused) EXPECT_FALSE(page_may_invoke(window, cmd)) << window << " " << cmd;
  }
  // The command is a granted one, so the refusal can come from the window label alone. An empty
  // label is refused too, not taken as a default window.
  EXPECT_FALSE(page_may_invoke("some-other-window", "plugin:event|listen"));
  EXPECT_FALSE(page_may_invoke("", "plugin:event|listen"));
}

}  // namespace
}  // namespace quillow::config
