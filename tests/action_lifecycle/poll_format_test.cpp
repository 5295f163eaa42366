/*
 * Checks how answers about generation tasks are read: a poll answer into records, a record's
 * status text into a cloud status, and a started job into its fields. The poll cases run JSON text
 * through read_poll_answer and compare a compact text of the records. Together they draw the line
 * between a wrong shape, which refuses the whole answer, and missing content, which gives a record
 * without an asset. The status test builds its records by hand, so it doesn't depend on the
 * reader.
 */
#include <action_lifecycle/poll_format.h>

#include <gtest/gtest.h>

namespace quillow::action_lifecycle {
namespace {

// "t1:queued" per record, plus "url|kind|fps|layout|colour" for a completed
// asset and "!error" for an error; "unreadable" for a refused answer.
std::string describe(const std::string& text) {
  // The cases have to be valid JSON, as it is the reading of the parsed value that is tested and
  // not the parser.
  auto records = read_poll_answer(Json::parse(text));
  if (!records) return "unreadable";
  std::string out;
  for (const auto& r : *records) {
    if (!out.empty()) out += " ; ";
    out += r.task_id + ":" + r.status;
    if (r.completed_asset) {
      const auto& d = r.completed_asset->descriptor;
      out += " " + r.completed_asset->download_url + "|" +
             (d.media_kind == clip_files::MediaKind::strip ? "strip" : "video") + "|" + std::to_string(d.fps);
      if (d.frame_layout) {
        // Written as columns, rows and frame count, so a layout of 4 by 2 with 8 frames becomes
        // "4x2/8".
        out += "|" + std::to_string(d.frame_layout->columns) + "x" + std::to_string(d.frame_layout->rows) + "/" +
               std::to_string(d.frame_layout->frame_count);
      }
      if (d.screen_color) out += "|" + *d.screen_color;
    }
    // An error that is present but empty still prints its "!", which keeps it apart from a record
    // without an error.
    if (r.error) out += " !" + *r.error;
  }
  return out.empty() ? "(none)" : out;
}

// The extra text is pasted in just before the closing brace, so it must bring its own leading
// comma.
std::string task(const std::string& status, const std::string& extra = "") {
  return R"({"taskId":"t1","status":")" + status + "\"" + extra + "}";
}
// The rest lands inside "data" after the tasks array, which puts "errors" beside "tasks". It needs
// a leading comma too.
std::string answer(const std::string& tasks, const std::string& rest = "") {
  return R"({"data":{"tasks":[)" + tasks + "]" + rest + "}}";
}

TEST(PollAnswer, reads_each_kind_of_entry) {
  // The URL has spaces around it and the type is in capitals, yet a trimmed URL and a strip are
  // expected. A PNG without a frame layout is expected as a video at 8 fps, so the type alone
  // doesn't make a strip.
  const std::string strip_asset =
      R"(,"output":{"assets":[{"url":"  https://m/s.png ","mimeType":"IMAGE/PNG","processingMetadata":)"
      R"({"frameLayout":{"columns":4,"rows":2,"frameCount":8,"fps":12},"screenColor":"green"}}]})";
  // One task without a status refuses the answer even beside a good one, while an "errors" member
  // that is null, an object or lacks a message adds nothing. Just the first asset counts: a blank
  // URL in front of a good one gives no asset. Layout numbers must be whole and fit 32 bits, so
  // 8.0, -1 and 4294967296 (2 to the power 32) are refused. Of two "status" members the last one
  // wins.
  const std::pair<std::string, std::string> cases[] = {
      {answer(""), "(none)"},
      {R"({"data":{}})", "unreadable"},
      {R"({"tasks":[]})", "unreadable"},
      {R"([])", "unreadable"},
      {answer(task("queued") + "," + task("running")), "t1:queued ; t1:running"},
      {answer(R"({"taskId":"t1"})"
              "," +
              task("queued")),
       "unreadable"},
      {answer(task("failed", R"(,"error":{"message":"no credits"})")), "t1:failed !no credits"},
      {answer(task("failed", R"(,"error":{"message":""})")), "t1:failed !"},
      {answer(task("failed", R"(,"error":{})")), "unreadable"},
      {answer(task("queued"), R"(,"errors":[{"taskId":"t2","message":"gone"}])"), "t1:queued ; t2:failed !gone"},
      {answer(task("queued"), R"(,"errors":null)"), "t1:queued"},
      {answer(task("queued"), R"(,"errors":{"taskId":"t2"})"), "t1:queued"},
      {answer(task("queued"), R"(,"errors":[{"taskId":"t2"}])"), "t1:queued"},
      {answer(task("queued", R"(,"kind":"video")")), "t1:queued"},
      {answer(task("queued", R"(,"kind":3)")), "unreadable"},
      {answer(task("completed", strip_asset)), "t1:completed https://m/s.png|strip|12|4x2/8|green"},
      {answer(task("completed", R"(,"output":{"assets":[{"url":"https://m/v.mp4","mimeType":"video/mp4"}]})")),
       "t1:completed https://m/v.mp4|video|8"},
      {answer(task("completed", R"(,"output":{"assets":[{"url":"https://m/i.png","mimeType":"image/png"}]})")),
       "t1:completed https://m/i.png|video|8"},
      {answer(task("completed", R"(,"output":{"assets":[{"url":"  "},{"url":"https://m/v.mp4"}]})")), "t1:completed"},
      {answer(task("completed", R"(,"output":{"assets":[]})")), "t1:completed"},
      {answer(task("completed", R"(,"output":{})")), "unreadable"},
      {answer(task("completed", R"(,"output":{"assets":[{"url":"u","processingMetadata":{"frameLayout":)"
                                R"({"columns":4,"rows":2,"frameCount":8,"fps":8.0}}}]})")),
       "unreadable"},
      {answer(task("completed", R"(,"output":{"assets":[{"url":"u","processingMetadata":{"frameLayout":)"
                                R"({"columns":-1,"rows":2,"frameCount":8,"fps":8}}}]})")),
       "unreadable"},
      {answer(task("completed", R"(,"output":{"assets":[{"url":"u","processingMetadata":{"frameLayout":)"
                                R"({"columns":4294967296,"rows":2,"frameCount":8,"fps":8}}}]})")),
       "unreadable"},
      {answer(task("completed", R"(,"output":{"assets":[{"url":"u","mimeType":5}]})")), "unreadable"},
      {R"({"data":{"tasks":[{"taskId":"t1","status":"queued","status":"running"}]}})", "t1:running"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(describe(text), want) << text;
}

TEST(PollAnswer, status_texts_map_to_cloud_statuses) {
  auto status_of = [](std::string status, std::optional<std::string> error = std::nullopt,
                      bool asset = false) -> std::string {
    // Built directly as a record, so texts such as "completed " reach the mapping unchanged.
    PolledTask t{"t1", std::move(status), std::nullopt, std::move(error)};
    if (asset) t.completed_asset = CloudCompletedAsset{"u", {}};
    auto mapped = map_cloud_status(t);
    if (std::holds_alternative<cloud::Queued>(mapped)) return "Queued";
    if (std::holds_alternative<cloud::Generating>(mapped)) return "Generating";
    if (std::holds_alternative<cloud::Completed>(mapped)) return "Completed";
    // std::get throws if the value holds another alternative, so this comes after the other three
    // are ruled out.
    return "Failed:" + std::get<cloud::Failed>(mapped).error;
  };
  EXPECT_EQ(status_of("queued"), "Queued");
  for (const char* s : {"running", "generating", "processing"}) EXPECT_EQ(status_of(s), "Generating");
  EXPECT_EQ(status_of("completed", std::nullopt, true), "Completed");
  // Completed without an asset still counts as generating, as there is nothing to download yet.
  EXPECT_EQ(status_of("completed"), "Generating");
  // The match is exact: capitals or a trailing space make the text unknown, and an unknown text is
  // a failure.
  EXPECT_EQ(status_of("COMPLETED", std::nullopt, true), "Failed:Generation failed.");
  EXPECT_EQ(status_of("completed "), "Failed:Generation failed.");
  EXPECT_EQ(status_of("failed"), "Failed:Generation failed.");
  // A given error replaces the standard sentence, here even with an empty status.
  EXPECT_EQ(status_of("", std::string("quota")), "Failed:quota");
}

TEST(StartAnswer, action_gen_job_needs_its_members) {
  // The good body also shows what is tolerated: metrics may be null, an unknown member is ignored,
  // and the spaces around the URL are trimmed.
  const Json good = Json::parse(R"({"taskId":"t1","petId":"p","clipKey":"tease","status":"completed",
    "rawVideoUrl":"  https://m/v.mp4 ","createdAt":"c","updatedAt":"u","metrics":null,"extra":1})");
  auto job = read_desktop_action_job(good);
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->download_url, "https://m/v.mp4");
  // Metrics may be null but not absent, so it is dropped here like the plain members. Each round
  // erases from a new copy, so exactly one member is missing at a time.
  for (const char* drop : {"taskId", "createdAt", "metrics"}) {
    Json bad = good;
    bad.erase(drop);
    EXPECT_FALSE(read_desktop_action_job(bad)) << drop;
  }
  Json blank = good;
  // A URL of spaces is empty once trimmed and reads as no URL, without refusing the job.
  blank["rawVideoUrl"] = "   ";
  EXPECT_EQ(read_desktop_action_job(blank)->download_url, std::nullopt);
  Json typed = good;
  // The good body has no errorMessage, so the member may be absent, but a number in its place
  // refuses the job.
  typed["errorMessage"] = 5;
  EXPECT_FALSE(read_desktop_action_job(typed));
}

}  // namespace
}  // namespace quillow::action_lifecycle
