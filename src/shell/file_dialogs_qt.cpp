#include <shell/file_dialogs_qt.h>

#include <shell/shell_core.h>

#include <core/named_mutex.h>

#include <QString>
#include <QUrl>

#include <future>

namespace quillow::shell {

using Answer = Result<std::optional<std::filesystem::path>>;

Answer QtFileDialogs::save_file(const SaveFileRequest& request) {
  if (core_.on_main_thread()) return std::unexpected(std::string("A file dialog cannot wait on the main thread."));
  expect_no_held_lock("save dialog");
  auto answer = std::make_shared<std::promise<Answer>>();
  auto future = answer->get_future();
  (void)core_.post_to_main([this, answer, request] {
    // One save dialog per window: asking again brings the open one forward,
    // and this request saves nothing, as if it had been cancelled.
    if (auto open = open_.find(request.owner_window); open != open_.end()) {
      if (QFileDialog* dialog = open->second; dialog && dialog->isVisible()) {
        dialog->raise();
        dialog->activateWindow();
        answer->set_value(std::nullopt);
        return;
      }
      open_.erase(open);
    }
    // Not exec(): its modal loop would block every window, the screenshot
    // editor of a capture started meanwhile included.
    auto* dialog = new QFileDialog(core_.window_widget(request.owner_window));
    open_[request.owner_window] = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (request.start_folder) dialog->setDirectory(QString::fromStdString(request.start_folder->string()));
    dialog->selectFile(QString::fromStdString(request.default_name));
    dialog->setNameFilter(QString::fromStdString(request.filter_name + " (*." + request.filter_extension + ")"));
    dialog->setDefaultSuffix(QString::fromStdString(request.filter_extension));
    // Held by the connection alone: a dialog destroyed unanswered (the shell
    // stopped) breaks the promise and the waiting worker is told.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) mutable {
      if (!answer) return;
      const QList<QUrl> urls = dialog->selectedUrls();
      if (result != QDialog::Accepted || urls.isEmpty()) {
        answer->set_value(std::nullopt);
      } else if (!urls.first().isLocalFile()) {
        answer->set_value(std::unexpected(std::string("The chosen place is not a local file.")));
      } else {
        answer->set_value(std::filesystem::path(urls.first().toLocalFile().toStdString()));
      }
      answer.reset();
    });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
  });
  answer.reset();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string(kShellStopped));
  }
}

}  // namespace quillow::shell
