#pragma once

// Bare-engine floor pages for the benchmarks: the fixture frames of `clips`
// drawn in a box of the pet's size by a canvas on a timer (8 frames a
// second; with the default smoothing, and with the high smoothing the pet
// draws with), as one animated WebP, and as a still frame.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace quillow::bench {

namespace fs = std::filesystem;

// The floor pages, written once beside copies of the fixture frames.
struct FloorPages {
  fs::path dir;
  std::map<std::string, fs::path> pages;
};

inline FloorPages write_floor_pages(const fs::path& dir, std::span<const char* const> clips, int box_w, int box_h) {
  FloorPages out{dir, {}};
  fs::create_directories(dir);
  const fs::path fixtures = fs::path(QUILLOW_SOURCE_DIR) / "web/tests/fixtures/clips";
  std::vector<std::string> frames;
  for (const char* key : clips)
    for (int k = 0; k < 4; ++k) {
      const std::string name = std::string(key) + "-" + std::to_string(k) + ".webp";
      fs::copy_file(fixtures / key / ("000" + std::to_string(k) + ".webp"), dir / name,
                    fs::copy_options::overwrite_existing);
      frames.push_back(name);
    }
  std::string list, args;
  for (const auto& f : frames) list += "'" + f + "',", args += " '" + (dir / f).string() + "'";
  // 8 frames a second, as the clips play.
  const std::string anim =
      "img2webp -loop 0 -lossless -d 125" + args + " -o '" + (dir / "anim.webp").string() + "' >/dev/null 2>&1";
  if (std::system(anim.c_str()) != 0) std::fprintf(stderr, "img2webp failed\n");
  const std::string w = std::to_string(box_w), h = std::to_string(box_h);
  const std::string head =
      "<!doctype html><html><body style='margin:0;background:transparent;overflow:hidden'>"
      "<div style='position:fixed;inset:0;display:flex;align-items:flex-end;justify-content:center'>";
  auto page = [&](const std::string& name, const std::string& body) {
    std::ofstream(dir / (name + ".html")) << head << body << "</div></body></html>";
    out.pages[name] = dir / (name + ".html");
  };
  // `quality`: the canvas's image smoothing quality ("low", the default, or "high", as the pet draws).
  auto canvas_page = [&](const std::string& name, const std::string& quality) {
    page(name, "<canvas id=c width=" + w + " height=" + h + " style='width:" + w + "px;height:" + h +
                   "px'></canvas><script>const frames=[" + list +
                   "].map((s)=>{const i=new Image();i.src=s;return i;});"
                   "const x=document.getElementById('c').getContext('2d');x.imageSmoothingQuality='" +
                   quality + "';let k=0;function tick(){x.clearRect(0,0," + w + "," + h +
                   ");x.drawImage(frames[k%frames.length],0,0," + w + "," + h +
                   ");k++;setTimeout(tick,125);}"
                   "Promise.all(frames.map((i)=>i.decode())).then(tick);</script>");
  };
  canvas_page("canvas", "low");
  canvas_page("canvas, high smoothing", "high");
  page("animated webp", "<img src='anim.webp' style='width:" + w + "px;height:" + h + "px'>");
  page("still frame", "<img src='" + frames.front() + "' style='width:" + w + "px;height:" + h + "px'>");
  // What the floor's hidden pages load: one document of the same site.
  std::ofstream(dir / "hidden.html") << "<!doctype html><title>hidden</title>";
  out.pages["hidden"] = dir / "hidden.html";
  return out;
}

}  // namespace quillow::bench
