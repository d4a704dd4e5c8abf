// The about box.
#pragma once

#include "DialogBase.h"

class CAboutDlg final : public CQbDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};
