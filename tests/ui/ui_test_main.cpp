// The GUI tests run offscreen, with a settings file that is never the user's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "portlib/include/kvmidi/KvMidiExtensions.h"

namespace {

// The offscreen platform says, for every window, that it cannot pass on size hints.
QtMessageHandler g_standard = nullptr;

void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains("propagateSizeHints")) return;
  g_standard(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  // The windows run in this process as in QbRemote, so on PipeWire at the quantum it asks for.
  kvmidi::requestShortPipeWireQuantum();
  g_standard = qInstallMessageHandler(QuietMessages);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  qputenv("QBREMOTE_REGISTRY", home.filePath("fallback.reg").toUtf8());
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
