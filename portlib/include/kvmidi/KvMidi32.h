/* KvMidi32: one MIDI input and one MIDI output port, chosen by device name.
 *
 * Output: short messages and System Exclusive messages; a System Exclusive
 * send returns once the transport has sent the message.
 * Input: received short messages go into a ring of 1024 packed messages,
 * System Exclusive data into a set of capture buffers; the client polls both
 * from its own thread. The transport fills them from a thread of its own.
 *
 * Integer results are 1 for success and 0 for failure unless stated.
 */
#ifndef KVMIDI32_H
#define KVMIDI32_H

#include <stdint.h>

#if defined(KVMIDI32_BUILDING)
#define KVMIDI_API_EXPORT __attribute__((visibility("default")))
#else
#define KVMIDI_API_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open MIDI input device of the transport layer; opaque to clients. */
typedef struct KvMidiInDevice* KvMidiInHandle;
/* The window that owns the library's message boxes and dialogs; may be null. */
typedef void* KvWindowHandle;

/* Library set-up and switches. */
KVMIDI_API_EXPORT void kvInitializeDLL(KvWindowHandle owner);
KVMIDI_API_EXPORT void kvDebugState(int on);
KVMIDI_API_EXPORT unsigned int kvGetDllVersion(void);

/* Ports by device name. */
KVMIDI_API_EXPORT int kvOpenMidiInput(char* name);
KVMIDI_API_EXPORT int kvOpenMidiOutput(char* name);
KVMIDI_API_EXPORT int kvCloseMidiInput(void);
KVMIDI_API_EXPORT int kvCloseMidiOutput(void);
KVMIDI_API_EXPORT int kvGetMidiInputName(char* buffer, int length);
KVMIDI_API_EXPORT int kvGetMidiOutputName(char* buffer, int length);

/* Output. `message` points at four bytes: status, data 1, data 2, unused. */
KVMIDI_API_EXPORT int kvOutputMessage(char* message);
KVMIDI_API_EXPORT int kvOutputLongMessage(char* data, unsigned long length);

/* Input capture and the polled queues. */
KVMIDI_API_EXPORT void kvStartMidiInput(unsigned short count, unsigned short size);
KVMIDI_API_EXPORT void kvStopMidiInput(void);
KVMIDI_API_EXPORT int kvShortDataReady(void);
KVMIDI_API_EXPORT unsigned long kvInputShortMsg(void);
KVMIDI_API_EXPORT int kvInputReady(void);
KVMIDI_API_EXPORT int kvInputDataByte(void);

/* The library's dialogs. They run on a user-interface thread: a Qt client's GUI
 * thread, or, for a client without a QApplication, one the library starts itself
 * (when a display is there: QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY set).
 * kvMidiDriverDialog closes both ports, lets the user pick the input and the output
 * device, waits until the dialog ends and opens both ports again from their
 * (possibly new) names; without a display it only reopens them.
 * kvCreateMidiInputDlg shows a window counting the System Exclusive bytes received;
 * it updates itself. kvDestroyMidiInputDlg removes it. */
KVMIDI_API_EXPORT void kvMidiDriverDialog(void);
KVMIDI_API_EXPORT void kvCreateMidiInputDlg(void);
KVMIDI_API_EXPORT void kvDestroyMidiInputDlg(void);

/* The dialogs' procedures and the messages they answer. A procedure returns 1 when
 * it handled the message, else 0. A window handle that is not one of the library's
 * dialogs is ignored by every window operation. */
#define KV_WM_INITDIALOG 0x0110
#define KV_WM_COMMAND 0x0111 /* wParam: the button, KV_IDOK or KV_IDCANCEL */
#define KV_WM_TIMER 0x0113   /* the monitor's update notice, wParam 0 */
#define KV_IDOK 1
#define KV_IDCANCEL 2
typedef uintptr_t KvWParam;
typedef intptr_t KvLParam;
KVMIDI_API_EXPORT int MidiSetupDlgProc(KvWindowHandle window, unsigned int message, KvWParam wParam,
                                       KvLParam lParam);
KVMIDI_API_EXPORT int MidiInputDlgProc(KvWindowHandle window, unsigned int message, KvWParam wParam,
                                       KvLParam lParam);

/* The transport's input callback; called by the transport layer only. */
KVMIDI_API_EXPORT void MidiCallbackProc(KvMidiInHandle handle, unsigned int message,
                                        unsigned long instance, unsigned long param1,
                                        unsigned long param2);

#ifdef __cplusplus
}
#endif

#endif /* KVMIDI32_H */
