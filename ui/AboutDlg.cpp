#include "ui/AboutDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Strings.h"

CAboutDlg::CAboutDlg(QWidget* parent) : CQbDialog(parent) {
  // The caption is empty. Given an empty title, Qt shows the program's name in the title bar
  // instead; a blank keeps the bar empty.
  const QString caption = QString::fromUtf8(qbtext::kAboutCaption);
  setWindowTitle(caption.isEmpty() ? QStringLiteral(" ") : caption);
  auto* column = new QVBoxLayout(this);
  column->setSizeConstraint(QLayout::SetFixedSize);
  auto* layout = new QHBoxLayout;
  column->addLayout(layout);
  auto* icon = new QLabel(this);
  icon->setPixmap(AppIcon().pixmap(32, 32));
  layout->addWidget(icon, 0, Qt::AlignTop);
  auto* lines = new QVBoxLayout;
  for (const char* text : {qbtext::kAboutTitle, qbtext::kAboutNotice, qbtext::kAboutVersion}) {
    auto* line = new QLabel(QString::fromUtf8(text), this);
    line->setAlignment(Qt::AlignHCenter);
    lines->addWidget(line);
  }
  lines->addStretch();
  layout->addLayout(lines, 1);
  auto* ok = new QPushButton(QString::fromUtf8(qbtext::kOk), this);
  ok->setObjectName("1");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &CQbDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignTop);
}
