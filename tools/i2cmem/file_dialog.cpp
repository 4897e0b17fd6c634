#include "tools/i2cmem/file_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include "ui/form.h"

namespace i2cmem {
namespace {

// The file dialog of both operations. Its name field starts out holding the
// pattern "*.bin" and the list shows the files matching it. A pattern in the
// name field is never taken as a file name: confirming it lists the files
// that match it instead (in the folder typed with it), and the dialog stays open.
class DataFileDialog : public QFileDialog {
 public:
  DataFileDialog(QWidget* parent, AcceptMode mode) : QFileDialog(parent) {
    setOption(DontUseNativeDialog);
    setAcceptMode(mode);
    setFileMode(AnyFile);
    setOption(DontConfirmOverwrite);
    List(QStringLiteral("*.bin"));
  }

  void accept() override {
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty()) {
      const QFileInfo typed(chosen.first());
      const QString name = typed.fileName();
      if (name.contains(u'*') || name.contains(u'?')) {
        setDirectory(typed.absolutePath());
        List(name);
        return;
      }
    }
    QFileDialog::accept();
  }

 private:
  void List(const QString& pattern) {
    setNameFilter(pattern);
    selectFile(pattern);
  }
};

FileChooser FileDialog(QWidget* parent, QFileDialog::AcceptMode mode) {
  return [parent, mode]() -> std::string {
    DataFileDialog dialog(parent, mode);
    if (ui::AskUser([&] { return dialog.exec(); }) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return QFile::encodeName(dialog.selectedFiles().first()).toStdString();
  };
}

}  // namespace

FileChooser OpenFileDialog(QWidget* parent) { return FileDialog(parent, QFileDialog::AcceptOpen); }

FileChooser SaveFileDialog(QWidget* parent) { return FileDialog(parent, QFileDialog::AcceptSave); }

}  // namespace i2cmem
