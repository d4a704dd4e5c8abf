// What every window of the program shares: the dialog results, a modal dialog base that
// ends with those results, the one way to ask a question or show a warning, and the icon.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <functional>

// Dialog and message box results. IDCANCEL means cancelled; any other value confirms.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// A modal dialog: Esc, the close box and Cancel end it with IDCANCEL; DoModal runs it and
// returns what ended it.
class CQbDialog : public QDialog {
 public:
  explicit CQbDialog(QWidget* parent = nullptr);
  int DoModal() { return exec(); }
  void EndDialog(int result) { done(result); }
  void reject() override { done(IDCANCEL); }
  void accept() override { done(IDOK); }
  // Before it shows, the dialog is widened where its caption would not show whole in a
  // window manager's title bar.
  void setVisible(bool visible) override;

 private:
  int m_nCaptionStrut = 0;
};

// The width a window needs for `caption` to show whole in a title bar: the text in the
// window's font made bold, as title bars draw it, with room for the bar's icon and buttons.
int CaptionWidth(const QWidget& window, const QString& caption);

class QLabel;
class QPushButton;
class QVBoxLayout;

// The windows that only show lines of text: a centred line named by its control ID, wide
// enough for `widest` in its font; and the OK button (ID 1, the default) centred below.
QLabel* AddTextLine(QDialog* dialog, QVBoxLayout* layout, int id, const QString& text,
                    const QString& widest);
QPushButton* AddCentredOk(QDialog* dialog, QVBoxLayout* layout, const QString& caption);

enum class MbButtons { Ok, YesNo, YesNoCancel };
enum class MbIcon { Exclamation, Question, Information };

struct MessageBoxRequest {
  QWidget* owner;
  int textId;  // string table numbers
  int captionId;
  QString text;
  QString caption;
  MbButtons buttons;
  MbIcon icon;
};

// Answers IDOK, IDYES, IDNO or IDCANCEL.
using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

// Replaces the message boxes (tests answer them); an empty handler restores the real ones.
void SetMessageBoxHandler(MessageBoxHandler handler);

// Every question and warning of the program goes through here. `args` fill the text's
// %1, %2, ... in order.
int QbMessageBox(QWidget* owner, int textId, int captionId, MbButtons buttons, MbIcon icon,
                 const QStringList& args = {});

// Choosing a file to write (`save`) or to read, as the standard file dialog does, opening in
// `folder` (with `name` proposed for a save); an empty result means none was chosen.
struct FileNameRequest {
  QWidget* owner;
  bool save;
  QString caption;
  QString folder;
  QString name;
};
using FileNameHandler = std::function<QString(const FileNameRequest&)>;
// Replaces the file dialog (tests choose the file); an empty handler restores the real one.
void SetFileNameHandler(FileNameHandler handler);
QString QbFileName(const FileNameRequest& request);

// The application's icon, drawn at the usual sizes.
QIcon AppIcon();
