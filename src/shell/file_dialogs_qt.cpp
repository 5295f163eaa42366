#include <shell/file_dialogs_qt.h>

#include <QFileDialog>
#include <QString>
#include <QUrl>

#include <future>

namespace quillow::shell {

Result<std::optional<std::filesystem::path>> QtFileDialogs::save_file(const SaveFileRequest& request) {
  if (shell_.on_main_thread()) return std::unexpected(std::string("A file dialog cannot wait on the main thread."));
  auto answer = std::make_shared<std::promise<Result<std::optional<std::filesystem::path>>>>();
  auto future = answer->get_future();
  shell_.post([answer, request] {
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (request.start_folder) dialog.setDirectory(QString::fromStdString(request.start_folder->string()));
    dialog.selectFile(QString::fromStdString(request.default_name));
    dialog.setNameFilter(QString::fromStdString(request.filter_name + " (*." + request.filter_extension + ")"));
    dialog.setDefaultSuffix(QString::fromStdString(request.filter_extension));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty()) {
      answer->set_value(std::nullopt);
      return;
    }
    const QUrl url = dialog.selectedUrls().first();
    if (!url.isLocalFile()) {
      answer->set_value(std::unexpected(std::string("The chosen place is not a local file.")));
      return;
    }
    answer->set_value(std::filesystem::path(url.toLocalFile().toStdString()));
  });
  return future.get();
}

}  // namespace quillow::shell
