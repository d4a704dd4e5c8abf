// The configuration dialogs: the list of configurations (load and delete) and the save
// dialog.
#pragma once

#include "config/ConfigList.h"
#include "config/ConfigRecord.h"
#include "device/DeviceLink.h"

#include "ui/DialogBase.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;

class CConfigListDlg final : public CQbDialog {
 public:
  enum : int { IDC_LIST = 1020, IDC_RESTORE = 1022, IDC_OK = 1027 };
  // The result of a run that chose an entry; Chosen() tells which.
  static constexpr int kChosen = IDOK;

  CConfigListDlg(CDeviceLink& link, CConfigList& list, QWidget* parent = nullptr);

  void SetDeleteMode() { m_bDeleteMode = 1; }
  int DoModal();
  POSITION Chosen() const { return m_chosen; }

  void OnOK();
  void OnRestoreDefault();

 private:
  void OnInitDialog();
  void FillList();
  void AddRow(int index, const ConfigRecord& record, POSITION position);
  int SelectedRow() const;

  CDeviceLink& m_link;
  CConfigList& m_list;
  int m_bDeleteMode = 0;
  POSITION m_chosen = nullptr;
  QTreeWidget* m_pList;
  QPushButton* m_pOk;
  QPushButton* m_pRestore;
};

// Tells the user that the last save, delete or restore could not write the settings file,
// naming the file and the reason; nothing when it could. True when it told.
bool ShowSaveFailure(QWidget* owner, const CDeviceLink& link);

class CSaveConfigDlg final : public CQbDialog {
 public:
  enum : int { IDC_NAME = 1025, IDC_OK = 1026 };
  static constexpr int kMaxName = kConfigNameSize - 1;

  explicit CSaveConfigDlg(CDeviceLink& link, QWidget* parent = nullptr);

  void OnOK();

 private:
  CDeviceLink& m_link;
  QLineEdit* m_pName;
};
