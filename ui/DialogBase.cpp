/*
 * Gives the program's dialogs a common frame and their message boxes, file choosers, icon and
 * small layout helpers. Message boxes and file choosers each pass through one function, which
 * first looks for an installed handler and opens the real window only when there is none; a
 * handler thus sees the full request and supplies the answer itself. The handlers are process-wide
 * and stay in force until replaced. Message box answers are turned from Qt's button values into
 * the IDOK family, so callers compare against those alone.
 */
#include "ui/DialogBase.h"

#include <QBoxLayout>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Strings.h"

CQbDialog::CQbDialog(QWidget* parent) : QDialog(parent) {
  // A fixed frame with caption and close box; no maximise box, no help button.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
}

void CQbDialog::setVisible(bool visible) {
  if (visible) {
    // A strut in the top-level column makes the dialog at least that wide, however its
    // layout sizes it; it only ever grows, so a shorter caption later keeps the width.
    auto* column = qobject_cast<QBoxLayout*>(layout());
    // A strut limits the size across the layout's direction: width in a column, but height in a
    // row, so other layouts are left alone.
    if (column != nullptr && column->direction() == QBoxLayout::TopToBottom) {
      const QMargins margins = column->contentsMargins();
      // The strut lies inside the margins. A caption needing 300 pixels with margins of 11 on each
      // side takes a strut of 278.
      const int strut = CaptionWidth(*this, windowTitle()) - margins.left() - margins.right();
      // Showing the dialog again with the same caption adds no second strut.
      if (strut > m_nCaptionStrut) {
        column->addStrut(strut);
        m_nCaptionStrut = strut;
      }
    }
  }
  // Comes after the strut, so that the layout already counts it when the window is sized for
  // showing.
  QDialog::setVisible(visible);
}

// Measured in bold, as title bars often are. With a font height of 16 a bar counts as 24, so 120
// pixels are added to the caption's own width.
int CaptionWidth(const QWidget& window, const QString& caption) {
  QFont bold = window.font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  // The window manager's icon, minimise, maximise and close buttons and the bar's padding:
  // each about a bar's height wide.
  const int bar = metrics.height() + 8;
  return metrics.horizontalAdvance(caption) + 5 * bar;
}

namespace {

// A static inside a function is made on first use, so a handler can be installed however early.
// While it is empty the real box is shown.
MessageBoxHandler& Handler() {
  static MessageBoxHandler handler;
  return handler;
}

int ShowMessageBox(const MessageBoxRequest& request) {
  QMessageBox box(request.icon == MbIcon::Question      ? QMessageBox::Question
                  : request.icon == MbIcon::Information ? QMessageBox::Information
                                                        : QMessageBox::Warning,
                  request.caption, request.text, QMessageBox::NoButton,
                  // A window not yet shown cannot place its box: then it stands alone.
                  request.owner != nullptr && request.owner->isVisible() ? request.owner : nullptr);
  switch (request.buttons) {
    case MbButtons::Ok:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case MbButtons::YesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    case MbButtons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  // Esc and the close box answer for a button: Cancel where there is one, No in a Yes/No box, OK
  // where it stands alone.
  switch (box.exec()) {
    case QMessageBox::Ok:
      return IDOK;
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    default:
      return IDCANCEL;
  }
}

// Puts args[n - 1] for each %n in one pass, so that a %n inside an argument stays as it is.
QString FillArgs(const QString& text, const QStringList& args) {
  if (args.isEmpty()) return text;
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QChar('%') && i + 1 < text.size()) {
      // Only one digit is read, so %12 is argument 1 followed by a 2. digitValue is -1 for a
      // character that is no digit; that, %0 and a number beyond the arguments leave the text
      // unchanged. For "%1, %2" with "a%2" and "b" the result is "a%2, b".
      const int n = text[i + 1].digitValue();
      if (n >= 1 && n <= args.size()) {
        out += args[n - 1];
        // Steps over the digit, which the argument has replaced along with the percent sign.
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

// An empty handler brings the real message box back.
void SetMessageBoxHandler(MessageBoxHandler handler) {
  Handler() = std::move(handler);
}

int QbMessageBox(QWidget* owner, int textId, int captionId, MbButtons buttons, MbIcon icon,
                 const QStringList& args) {
  // Filled before the handler is chosen, so a handler gets the same finished text a user would
  // read, along with the ids.
  const QString text = FillArgs(QbString(textId), args);
  const MessageBoxRequest request{owner,   textId, captionId, text, QbString(captionId),
                                  buttons, icon};
  return Handler() ? Handler()(request) : ShowMessageBox(request);
}

namespace {

FileNameHandler& FileHandler() {
  static FileNameHandler handler;
  return handler;
}

}  // namespace

void SetFileNameHandler(FileNameHandler handler) {
  FileHandler() = std::move(handler);
}

// Returns an empty string when the user cancels. The filters, suffix and file mode below apply to
// the real dialog only; a handler's answer is returned as it is.
QString QbFileName(const FileNameRequest& request) {
  if (FileHandler()) return FileHandler()(request);
  QFileDialog dialog(request.owner, request.caption, request.folder);
  dialog.setNameFilters(
      {QString::fromUtf8(qbtext::kSysExFilter), QString::fromUtf8(qbtext::kAllFilesFilter)});
  if (request.save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix("syx");  // a name typed without one gets it
    // The suggested name is joined to the folder, so that it is not taken relative to the working
    // directory.
    if (!request.name.isEmpty()) dialog.selectFile(QDir(request.folder).filePath(request.name));
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

// Drawn once, at the first call, and shared from then on. Pixmaps need a running QGuiApplication,
// so that call must not come before it exists.
QIcon AppIcon() {
  static const QIcon icon = [] {
    QIcon result;
    for (int size : {16, 24, 32, 48, 64}) {
      QPixmap pixmap(size, size);
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      painter.setRenderHint(QPainter::Antialiasing);
      // Every measure follows from the size. At 32 the margin is 2, the body 28 and a cell 7, so
      // the sockets have a radius of 2.1 and their centres lie 3.5, 10.5, 17.5 and 24.5 from the
      // body's left edge.
      const qreal margin = size / 16.0;
      const QRectF body(margin, margin, size - 2 * margin, size - 2 * margin);
      painter.setPen(QPen(QColor(30, 40, 60), size / 16.0));
      painter.setBrush(QColor(52, 88, 150));
      painter.drawRoundedRect(body, size / 6.0, size / 6.0);
      // Two rows of four sockets: the unit's eight ports.
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(235, 240, 250));
      const qreal cell = body.width() / 4.0;
      for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 4; ++col) {
          const QPointF centre(body.left() + cell * (col + 0.5),
                               body.top() + body.height() * (row == 0 ? 0.33 : 0.67));
          painter.drawEllipse(centre, cell * 0.3, cell * 0.3);
        }
      }
      result.addPixmap(pixmap);
    }
    return result;
  }();
  return icon;
}

QLabel* AddTextLine(QDialog* dialog, QVBoxLayout* layout, int id, const QString& text,
                    const QString& widest) {
  auto* label = new QLabel(text, dialog);
  label->setObjectName(QString::number(id));
  label->setAlignment(Qt::AlignCenter);
  // Room for the widest text expected, so the dialog need not change its width when the line's
  // text does.
  label->setMinimumWidth(label->fontMetrics().horizontalAdvance(widest));
  layout->addWidget(label);
  return label;
}

QPushButton* AddCentredOk(QDialog* dialog, QVBoxLayout* layout, const QString& caption) {
  layout->addSpacing(6);
  auto* row = new QHBoxLayout;
  // Equal stretches on both sides keep the button in the middle at any width.
  row->addStretch();
  auto* ok = new QPushButton(caption, dialog);
  ok->setObjectName("1");
  ok->setDefault(true);
  // accept is virtual, so a dialog's own override runs.
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  row->addWidget(ok);
  row->addStretch();
  layout->addLayout(row);
  return ok;
}
