/*
 * Copies a desktop area through GDI into a bitmap whose pixels this process can read, then
 * reorders them to RGBA. The result starts out as an error and is replaced only once the copy has
 * succeeded, so the handles are released on one common path.
 */
#include <platform/screen_capture.h>

#include <windows.h>

namespace quillow::platform {

namespace {

std::string system_error(const char* what) {
  return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> capture_desktop_area(NativeWindow, DesktopArea area) {
  // The upper limit keeps the casts to int in range and the buffer at no more than 32767 * 32767 *
  // 4 bytes, just under 4 GiB.
  if (area.width == 0 || area.height == 0 || area.width > 0x7fff || area.height > 0x7fff)
    return std::unexpected(std::string("invalid capture area"));
  const int w = static_cast<int>(area.width), h = static_cast<int>(area.height);
  HDC screen = GetDC(nullptr);
  if (!screen) return std::unexpected(system_error("opening the screen"));
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // The bitmap owns the memory behind `bits`, so the pixels must be copied out before it is
  // deleted.
  HBITMAP bitmap = memory ? CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  std::expected<std::vector<std::uint8_t>, std::string> result = std::unexpected(system_error("copying the screen"));
  if (bitmap) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    // CAPTUREBLT includes layered windows in the copy.
    if (BitBlt(memory, 0, 0, w, h, screen, area.x, area.y, SRCCOPY | CAPTUREBLT)) {
      // GDI may batch its calls; flushing finishes the copy before the memory is read directly.
      GdiFlush();
      std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
      const auto* p = static_cast<const std::uint8_t*>(bits);
      // GDI stores blue first: bytes 10, 20, 30, 0 become 30, 20, 10, 255. Rows of 32-bit pixels
      // have no padding, so one flat loop covers them.
      for (std::size_t i = 0; i < out.size(); i += 4) {
        out[i] = p[i + 2];
        out[i + 1] = p[i + 1];
        out[i + 2] = p[i];
        out[i + 3] = 255;
      }
      result = std::move(out);
    }
    // A bitmap must not be deleted while it is selected into a device context.
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  if (memory) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return result;
}

}  // namespace quillow::platform
