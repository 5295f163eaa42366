#pragma once

#include <platform/window_input.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <qguiapplication_platform.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace quillow::shell {

// X11 sizes and positions are 16-bit; a larger window never maps.
inline constexpr double kX11Limit = 32767;

// Logical pixels to physical ones, rounded and kept in range.
inline std::int32_t to_physical(double logical, double scale) {
  const double v = std::round(logical * scale);
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

// Device pixels per logical pixel of the window.
inline double window_scale(const QWidget* w) {
  return w->windowHandle() ? w->windowHandle()->devicePixelRatio() : w->devicePixelRatioF();
}

// The window on the X server; no connection off the X11 (xcb) platform.
inline platform::NativeWindow native_of(QWidget& w) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return {};
  return {x11->connection(), static_cast<std::uint64_t>(w.winId())};
}

}  // namespace quillow::shell
