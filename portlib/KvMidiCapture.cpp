// Input capture: the transport's callback fills the short-message ring and
// hands System Exclusive buffers back; the client polls both.
#include <algorithm>
#include <chrono>
#include <new>

#include "portlib/MessageBox.h"
#include "portlib/MidiPortState.h"
#include "portlib/platform/WakeWord.h"
#include "portlib/window/Window.h"

namespace kvmidi {

CaptureBufferSet g_capture;
ShortMessageQueue g_shortQueue;
std::atomic<std::int32_t> g_receivedBytes{0};

namespace {

// Advanced by the transport's callback at each message delivered; awaitInput sleeps on it.
sys::WakeWord g_inputWake;

constexpr std::uint16_t kQueueMask = kShortQueueSize - 1;
bool g_warnedNoMoreBuffers = false;

// Whether the buffer the reader is at has been handed back by the transport.
bool readBufferHandedBack() {
  return g_input.handle != nullptr && g_capture.bufferCount != 0 &&
         g_capture.readBufferIndex < g_capture.completedCount.load(std::memory_order_acquire);
}

const char* prepareErrorText(sys::Result r) {
  switch (r) {
    case sys::kInvalidHandle:
      return "Specified device handle is invalid.";
    case sys::kNoMemory:
      return "Unable to allocate or lock memory.";
    default:
      return "Unknown error code.";
  }
}

const char* addBufferErrorText(sys::Result r) {
  switch (r) {
    case sys::kInvalidHandle:
      return "Specified device handle is invalid.";
    case sys::kUnprepared:
      return "MidiInHdr has not been prepared.";
    default:
      return "Unknown error code.";
  }
}

void AddMidiInputBuffer(int i) {
  sys::MidiHeader* h = g_capture.headers[i];
  h->data = g_capture.data[i];
  h->bufferLength = g_capture.bufferSize;
  h->bytesRecorded = 0;
  h->user = 0;
  h->flags.store(0, std::memory_order_relaxed);
  sys::Result r = sys::inputPrepareHeader(g_input.handle, h);
  if (r != sys::kOk && g_debug)
    showWarning(prepareErrorText(r), "KVMIDI32.DLL -- midiInPrepareHeader()");
  r = sys::inputAddBuffer(g_input.handle, h);
  if (r != sys::kOk && g_debug)
    showWarning(addBufferErrorText(r), "KVMIDI32.DLL -- midiAddBuffer()");
}

}  // namespace

void ReleaseMidiInputBuffers() {
  // The reset hands every queued buffer back (through the callback) before any is freed.
  // kvStopMidiInput has no result to give, and the headers go whatever the reset says.
  if (g_input.handle != nullptr) (void)sys::inputReset(g_input.handle);
  for (int i = 0; i < g_capture.bufferCount; ++i) {
    if (g_input.handle != nullptr)
      (void)sys::inputUnprepareHeader(g_input.handle, g_capture.headers[i]);
    delete g_capture.headers[i];
    delete[] g_capture.data[i];
    g_capture.headers[i] = nullptr;
    g_capture.data[i] = nullptr;
  }
  g_capture.bufferCount = 0;
  g_capture.readBufferIndex = 0;
  g_capture.readOffset = 0;
  g_capture.completedCount.store(0, std::memory_order_relaxed);
}

void awaitInput(int timeoutMs) {
  const auto deadline = sys::WaitClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  g_inputWake.waitForAdvance(readBufferHandedBack, deadline);
}

}  // namespace kvmidi

using namespace kvmidi;

extern "C" {

void MidiCallbackProc(KvMidiInHandle, unsigned int message, unsigned long, unsigned long param1,
                      unsigned long) {
  switch (message) {
    case sys::kInputShortData: {
      const std::uint16_t w = g_shortQueue.writeIndex.load(std::memory_order_relaxed);
      g_shortQueue.entries[w].store(static_cast<std::uint32_t>(param1), std::memory_order_relaxed);
      g_shortQueue.writeIndex.store((w + 1) & kQueueMask, std::memory_order_release);
      g_inputWake.advance();
      break;
    }
    case sys::kInputLongData: {
      const std::uint16_t done = g_capture.completedCount.load(std::memory_order_relaxed);
      if (done < g_capture.bufferCount)
        g_receivedBytes.fetch_add(static_cast<std::int32_t>(g_capture.headers[done]->bytesRecorded),
                                  std::memory_order_release);
      // The monitor learns of it through a notice: no widget is touched from this thread.
      if (g_monitorWindow.load(std::memory_order_acquire) != nullptr) win::monitorNotice().post();
      g_capture.completedCount.store(done + 1, std::memory_order_release);
      g_inputWake.advance();
      break;
    }
    case sys::kInputLongError: {
      const std::uint16_t done = g_capture.completedCount.load(std::memory_order_relaxed);
      if (done < g_capture.bufferCount) g_capture.headers[done]->bytesRecorded = 0;
      g_capture.completedCount.store(done + 1, std::memory_order_release);
      g_inputWake.advance();
      break;
    }
    default:
      break;
  }
}

void kvStartMidiInput(unsigned short count, unsigned short size) {
  if (g_input.handle == nullptr) return;
  // A start while capturing would leak the running buffers: release them first.
  if (g_capture.bufferCount != 0) {
    (void)sys::inputStop(g_input.handle);  // the release below resets it either way
    ReleaseMidiInputBuffers();
  }
  g_capture.bufferSize = size;
  const int wanted = count >= kMaxCaptureBuffers ? kMaxCaptureBuffers : count;
  int allocated = 0;
  for (; allocated < wanted; ++allocated) {
    char* data = new (std::nothrow) char[size > 0 ? size : 1];
    auto* header = new (std::nothrow) sys::MidiHeader;
    if (data == nullptr || header == nullptr) {
      delete[] data;
      delete header;
      break;
    }
    g_capture.data[allocated] = data;
    g_capture.headers[allocated] = header;
  }
  g_capture.bufferCount = static_cast<std::uint16_t>(allocated);
  g_capture.readBufferIndex = 0;
  g_capture.completedCount.store(0, std::memory_order_release);
  g_capture.readOffset = 0;
  g_warnedNoMoreBuffers = false;
  for (int i = 0; i < allocated; ++i)
    AddMidiInputBuffer(i);
  (void)sys::inputStart(g_input.handle);  // kvStartMidiInput has no result to give
}

void kvStopMidiInput(void) {
  if (g_input.handle != nullptr) (void)sys::inputStop(g_input.handle);  // no result to give
  ReleaseMidiInputBuffers();
}

int kvShortDataReady(void) {
  if (g_input.handle == nullptr) return 0;
  return g_shortQueue.readIndex.load(std::memory_order_relaxed) !=
                 g_shortQueue.writeIndex.load(std::memory_order_acquire)
             ? 1
             : 0;
}

unsigned long kvInputShortMsg(void) {
  if (!kvShortDataReady()) return 0;
  const std::uint16_t r = g_shortQueue.readIndex.load(std::memory_order_relaxed);
  const std::uint32_t message = g_shortQueue.entries[r].load(std::memory_order_relaxed);
  g_shortQueue.readIndex.store((r + 1) & kQueueMask, std::memory_order_release);
  return message;
}

int kvInputReady(void) {
  if (!readBufferHandedBack()) return 0;
  const sys::MidiHeader* h = g_capture.headers[g_capture.readBufferIndex];
  if (g_capture.readOffset < h->bytesRecorded) return 1;
  // This buffer is read to its end (or came back empty, with an error): move on,
  // and report the end as one 0.
  if (g_capture.readBufferIndex + 1 == g_capture.bufferCount && g_debug && !g_warnedNoMoreBuffers) {
    g_warnedNoMoreBuffers = true;
    showWarning("No more input buffers allocated!", "KVMIDI.DLL");
  }
  ++g_capture.readBufferIndex;
  g_capture.readOffset = 0;
  return 0;
}

int kvInputDataByte(void) {
  if (!kvInputReady()) return -1;
  const auto* data =
      reinterpret_cast<const unsigned char*>(g_capture.data[g_capture.readBufferIndex]);
  return data[g_capture.readOffset++];
}

}  // extern "C"
