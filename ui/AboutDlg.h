// The about box.
#pragma once

#include "ui/DialogBase.h"

class CAboutDlg final : public CQbDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};
