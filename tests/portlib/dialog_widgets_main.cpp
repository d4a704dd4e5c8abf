// The dialog widget tests run offscreen in a QApplication of their own.
#include <gtest/gtest.h>

#include <QApplication>

namespace {

// The offscreen platform says, for every window, that it cannot pass on size hints.
QtMessageHandler g_standard = nullptr;

void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains("propagateSizeHints")) return;
  g_standard(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  g_standard = qInstallMessageHandler(QuietMessages);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
