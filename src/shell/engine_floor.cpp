// The engine's floor for the pet benchmarks: one page in a window made like
// the pet's (frameless, transparent, on top, never focused), with the same
// engine configuration as the program, and six hidden pages beside it as the
// program has its other windows. What the page shows is the benchmark's.
//   QUILLOW_FLOOR_URL       the page (a file URL)
//   QUILLOW_FLOOR_GEOMETRY  WxH+X+Y of the window, logical pixels
//   QUILLOW_FLOOR_HIDDEN_URL  what the hidden pages load (a file URL beside
//                           the page's: one site, so one renderer for all seven
//                           as the program has); a document of their own if unset
#include <shell/engine_config.h>

#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
  const char* url = std::getenv("QUILLOW_FLOOR_URL");
  const char* geometry = std::getenv("QUILLOW_FLOOR_GEOMETRY");
  int w = 0, h = 0, x = 0, y = 0;
  if (!url || !geometry || std::sscanf(geometry, "%dx%d+%d+%d", &w, &h, &x, &y) != 4) {
    std::fputs("QUILLOW_FLOOR_URL and QUILLOW_FLOOR_GEOMETRY (WxH+X+Y) are needed\n", stderr);
    return 2;
  }
  quillow::shell::configure_engine();
  QApplication application(argc, argv);
  std::fprintf(stderr, "renderer %s\n", quillow::shell::choose_renderer().c_str());

  QWebEngineView view;
  view.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  view.setAttribute(Qt::WA_ShowWithoutActivating);
  view.setAttribute(Qt::WA_TranslucentBackground);
  view.setStyleSheet(QStringLiteral("background: transparent"));
  view.page()->setBackgroundColor(Qt::transparent);
  view.setFixedSize(w, h);
  view.move(x, y);
  view.load(QUrl(QString::fromUtf8(url)));
  view.show();

  const char* hidden_url = std::getenv("QUILLOW_FLOOR_HIDDEN_URL");
  std::vector<std::unique_ptr<QWebEngineView>> hidden;
  for (int i = 0; i < 6; ++i) {
    hidden.push_back(std::make_unique<QWebEngineView>());
    if (hidden_url) hidden.back()->load(QUrl(QString::fromUtf8(hidden_url)));
    else hidden.back()->setHtml(QStringLiteral("<!doctype html><title>hidden</title>"), QUrl(QString::fromUtf8(url)));
  }
  return QApplication::exec();
}
