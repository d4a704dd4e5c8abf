// libjack's functions, passed on to the library chosen at run time (see JackLibrary.h).
//
// PipeWire's libjack calls its own exported functions through the symbol table. Loaded beside
// jackd's libjack (RtMidi depends on it, so it is in every process that links RtMidi), those
// calls would reach jackd's copy; it is therefore loaded with RTLD_DEEPBIND, which makes it
// find its own functions first. The sanitizers' runtimes refuse RTLD_DEEPBIND: sanitizer
// builds use PipeWire's copy only when no other libjack is loaded (under pw-jack it is the
// only one).
#include "common/JackLibrary.h"

#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QB_JACK_NO_DEEPBIND 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QB_JACK_NO_DEEPBIND 1
#endif
#endif

// The functions passed on: result, name, parameters, arguments, result without a library.
// jack_client_open (variadic) and jack_client_close (counted) are written out below.
#define QB_JACK_FUNCTIONS(X)                                                                      \
  X(jack_port_t*, jack_port_register,                                                             \
    (jack_client_t * c, const char* n, const char* t, unsigned long f, unsigned long b),          \
    (c, n, t, f, b), nullptr)                                                                     \
  X(int, jack_port_unregister, (jack_client_t * c, jack_port_t * p), (c, p), -1)                  \
  X(void*, jack_port_get_buffer, (jack_port_t * p, jack_nframes_t n), (p, n), nullptr)            \
  X(const char*, jack_port_name, (const jack_port_t* p), (p), nullptr)                            \
  X(const char*, jack_port_type, (const jack_port_t* p), (p), nullptr)                            \
  X(int, jack_port_flags, (const jack_port_t* p), (p), 0)                                         \
  X(int, jack_port_is_mine, (const jack_client_t* c, const jack_port_t* p), (c, p), 0)            \
  X(int, jack_port_connected, (const jack_port_t* p), (p), 0)                                     \
  X(int, jack_port_connected_to, (const jack_port_t* p, const char* n), (p, n), 0)                \
  X(jack_port_t*, jack_port_by_name, (jack_client_t * c, const char* n), (c, n), nullptr)         \
  X(jack_port_t*, jack_port_by_id, (jack_client_t * c, jack_port_id_t i), (c, i), nullptr)        \
  X(size_t, jack_port_type_get_buffer_size, (jack_client_t * c, const char* t), (c, t), 0)        \
  X(int, jack_connect, (jack_client_t * c, const char* a, const char* b), (c, a, b), -1)          \
  X(int, jack_activate, (jack_client_t * c), (c), -1)                                             \
  X(int, jack_deactivate, (jack_client_t * c), (c), -1)                                           \
  X(int, jack_set_process_callback, (jack_client_t * c, JackProcessCallback f, void* a),          \
    (c, f, a), -1)                                                                                \
  X(int, jack_set_port_registration_callback,                                                     \
    (jack_client_t * c, JackPortRegistrationCallback f, void* a), (c, f, a), -1)                  \
  X(int, jack_set_port_connect_callback, (jack_client_t * c, JackPortConnectCallback f, void* a), \
    (c, f, a), -1)                                                                                \
  X(const char**, jack_get_ports,                                                                 \
    (jack_client_t * c, const char* n, const char* t, unsigned long f), (c, n, t, f), nullptr)    \
  X(char*, jack_get_client_name, (jack_client_t * c), (c), nullptr)                               \
  X(char*, jack_get_uuid_for_client_name, (jack_client_t * c, const char* n), (c, n), nullptr)    \
  X(jack_nframes_t, jack_get_sample_rate, (jack_client_t * c), (c), 0)                            \
  X(jack_nframes_t, jack_get_buffer_size, (jack_client_t * c), (c), 0)                            \
  X(jack_nframes_t, jack_last_frame_time, (const jack_client_t* c), (c), 0)                       \
  X(uint32_t, jack_midi_get_event_count, (void* b), (b), 0)                                       \
  X(int, jack_midi_event_get, (jack_midi_event_t * e, void* b, uint32_t i), (e, b, i), -1)        \
  X(size_t, jack_midi_max_event_size, (void* b), (b), 0)                                          \
  X(jack_midi_data_t*, jack_midi_event_reserve, (void* b, jack_nframes_t t, size_t n), (b, t, n), \
    nullptr)                                                                                      \
  X(int, jack_midi_event_write, (void* b, jack_nframes_t t, const jack_midi_data_t* d, size_t n), \
    (b, t, d, n), -1)

// Functions without a result.
#define QB_JACK_VOID_FUNCTIONS(X)           \
  X(jack_midi_clear_buffer, (void* b), (b)) \
  X(jack_on_info_shutdown, (jack_client_t * c, JackInfoShutdownCallback f, void* a), (c, f, a))

// Functions that need no client and no server: answered by any library loaded.
#define QB_JACK_FREE_FUNCTIONS(X)                                                                  \
  X(int, jack_client_name_size, (void), (), 64)                                                    \
  X(jack_ringbuffer_t*, jack_ringbuffer_create, (size_t n), (n), nullptr)                          \
  X(size_t, jack_ringbuffer_read, (jack_ringbuffer_t * r, char* d, size_t n), (r, d, n), 0)        \
  X(size_t, jack_ringbuffer_peek, (jack_ringbuffer_t * r, char* d, size_t n), (r, d, n), 0)        \
  X(size_t, jack_ringbuffer_write, (jack_ringbuffer_t * r, const char* s, size_t n), (r, s, n), 0) \
  X(size_t, jack_ringbuffer_read_space, (const jack_ringbuffer_t* r), (r), 0)                      \
  X(size_t, jack_ringbuffer_write_space, (const jack_ringbuffer_t* r), (r), 0)

#define QB_JACK_FREE_VOID_FUNCTIONS(X)                                       \
  X(jack_ringbuffer_read_advance, (jack_ringbuffer_t * r, size_t n), (r, n)) \
  X(jack_ringbuffer_free, (jack_ringbuffer_t * r), (r))                      \
  X(jack_free, (void* p), (p))

namespace qb::jack {
namespace {

using ErrorFunction = void (*)(const char*);

// One library's entry points, resolved once and kept: it is never unloaded.
struct Api {
#define QB_POINTER(result, name, params, args, ...) result(*name) params = nullptr;
#define QB_VOID_POINTER(name, params, args) void(*name) params = nullptr;
  QB_JACK_FUNCTIONS(QB_POINTER)
  QB_JACK_FREE_FUNCTIONS(QB_POINTER)
  QB_JACK_VOID_FUNCTIONS(QB_VOID_POINTER)
  QB_JACK_FREE_VOID_FUNCTIONS(QB_VOID_POINTER)
#undef QB_POINTER
#undef QB_VOID_POINTER
  jack_client_t* (*jack_client_open)(const char*, jack_options_t, jack_status_t*, ...) = nullptr;
  int (*jack_client_close)(jack_client_t*) = nullptr;
  void (*jack_set_error_function)(ErrorFunction) = nullptr;
  void (*jack_set_info_function)(ErrorFunction) = nullptr;
  std::string path;
  bool pipeWire = false;
};

enum Slot { kUsual, kPipeWire, kSlots };

std::mutex g_mutex;                          // loading, opening and closing
Api g_apis[kSlots];                          // filled under g_mutex, then only read
bool g_tried[kSlots] = {};                   // a load was attempted
std::atomic<const Api*> g_loaded[kSlots]{};  // published once resolved
std::atomic<const Api*> g_current{nullptr};  // the library of the clients
int g_clients = 0;                           // clients open; under g_mutex
std::atomic<ErrorFunction> g_errorFunction{nullptr};
std::atomic<ErrorFunction> g_infoFunction{nullptr};

bool exists(const std::string& path) {
  struct stat s {};
  return !path.empty() && ::stat(path.c_str(), &s) == 0;
}

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

#ifdef QB_JACK_NO_DEEPBIND
// Whether another libjack than the one at `path` is loaded in the process already.
bool loadedBeside(const char* soname, const std::string& path) {
  void* other = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (other == nullptr) return false;
  void* symbol = ::dlsym(other, "jack_client_open");
  Dl_info info{};
  const bool differs = symbol != nullptr && ::dladdr(symbol, &info) != 0 &&
                       info.dli_fname != nullptr &&
                       path.find("/pipewire-0.3/jack/") != std::string::npos &&
                       std::strstr(info.dli_fname, "/pipewire-0.3/jack/") == nullptr;
  ::dlclose(other);
  return differs;
}
#endif

// Loads the library of `slot` once; null when it cannot be had. Called under g_mutex.
const Api* load(Slot slot) {
  if (g_tried[slot]) return g_loaded[slot].load(std::memory_order_acquire);
  g_tried[slot] = true;
  const std::string path = slot == kUsual ? "libjack.so.0" : PipeWireLibraryPath();
  int flags = RTLD_NOW | RTLD_LOCAL;
  if (slot == kPipeWire) {
    if (!exists(path)) return nullptr;
#ifdef QB_JACK_NO_DEEPBIND
    if (loadedBeside("libjack.so.0", path)) return nullptr;
#else
    flags |= RTLD_DEEPBIND;
#endif
  }
  void* handle = ::dlopen(path.c_str(), flags);
  if (handle == nullptr) return nullptr;
  Api& api = g_apis[slot];
  bool complete = true;
  auto resolve = [&](auto& pointer, const char* name) {
    pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(::dlsym(handle, name));
    if (pointer == nullptr) complete = false;
  };
#define QB_RESOLVE(result, name, ...) resolve(api.name, #name);
#define QB_RESOLVE_VOID(name, ...) resolve(api.name, #name);
  QB_JACK_FUNCTIONS(QB_RESOLVE)
  QB_JACK_FREE_FUNCTIONS(QB_RESOLVE)
  QB_JACK_VOID_FUNCTIONS(QB_RESOLVE_VOID)
  QB_JACK_FREE_VOID_FUNCTIONS(QB_RESOLVE_VOID)
#undef QB_RESOLVE
#undef QB_RESOLVE_VOID
  resolve(api.jack_client_open, "jack_client_open");
  resolve(api.jack_client_close, "jack_client_close");
  resolve(api.jack_set_error_function, "jack_set_error_function");
  resolve(api.jack_set_info_function, "jack_set_info_function");
  if (!complete) {
    api = Api{};
    ::dlclose(handle);
    return nullptr;
  }
  Dl_info info{};
  api.path = ::dladdr(reinterpret_cast<void*>(api.jack_client_open), &info) != 0 &&
                     info.dli_fname != nullptr
                 ? info.dli_fname
                 : path;
  api.pipeWire = api.path.find("/pipewire-0.3/jack/") != std::string::npos;
  if (ErrorFunction f = g_errorFunction.load(std::memory_order_acquire))
    api.jack_set_error_function(f);
  if (ErrorFunction f = g_infoFunction.load(std::memory_order_acquire))
    api.jack_set_info_function(f);
  g_loaded[slot].store(&api, std::memory_order_release);
  return &api;
}

// The libraries to try, in order, for a process that holds no client.
std::vector<Slot> candidates() {
  switch (PreferenceFromEnvironment()) {
    case Preference::Jackd:
      return {kUsual};
    case Preference::PipeWire:
      return {kPipeWire};
    case Preference::Any:
      break;
  }
  return {kUsual, kPipeWire};
}

// The library to answer a call that needs no client: the clients', or the first that loads.
const Api* anyApi() {
  if (const Api* api = g_current.load(std::memory_order_acquire)) return api;
  for (const auto& loaded : g_loaded)
    if (const Api* api = loaded.load(std::memory_order_acquire)) return api;
  std::lock_guard lock(g_mutex);
  for (const Slot slot : candidates())
    if (const Api* api = load(slot)) return api;
  return nullptr;
}

const Api* current() {
  return g_current.load(std::memory_order_acquire);
}

jack_client_t* openWith(const Api& api, const char* name, jack_options_t options,
                        jack_status_t& status, const char* server) {
  status = jack_status_t{};
  return server != nullptr ? api.jack_client_open(name, options, &status, server)
                           : api.jack_client_open(name, options, &status);
}

jack_client_t* openClient(const char* name, jack_options_t options, jack_status_t* status,
                          const char* server) {
  std::lock_guard lock(g_mutex);
  jack_status_t result = static_cast<jack_status_t>(JackFailure | JackServerFailed);
  // While a client is open, every other one goes to the same library.
  if (g_clients > 0) {
    jack_client_t* client = openWith(*current(), name, options, result, server);
    if (client != nullptr) ++g_clients;
    if (status != nullptr) *status = result;
    return client;
  }
  std::vector<Slot> order = candidates();
  const bool any = order.size() > 1;
  // The library that served the last client is asked first: a process on PipeWire does not
  // ask for jackd again at each open.
  if (any && current() == g_loaded[kPipeWire].load(std::memory_order_acquire) &&
      current() != nullptr)
    order = {kPipeWire, kUsual};
  bool triedOne = false;
  for (const Slot slot : order) {
    if (slot == kPipeWire && any) {
      // Only while PipeWire runs (after the usual library found no server, unless PipeWire
      // served last); a server named by the user is jackd's, which PipeWire does not stand
      // in for.
      const Api* usual = g_loaded[kUsual].load(std::memory_order_acquire);
      if ((usual != nullptr && usual->pipeWire) || std::getenv("JACK_DEFAULT_SERVER") != nullptr ||
          !PipeWireDaemonRunning())
        continue;
    }
    const Api* api = load(slot);
    if (api == nullptr) continue;
    jack_status_t tried{};
    jack_client_t* client = openWith(*api, name, options, tried, server);
    // The first library's answer is the one reported when none opens a client.
    if (!triedOne || client != nullptr) result = tried;
    triedOne = true;
    if (client != nullptr) {
      g_current.store(api, std::memory_order_release);
      ++g_clients;
      if (status != nullptr) *status = result;
      return client;
    }
  }
  if (status != nullptr) *status = result;
  return nullptr;
}

}  // namespace

Preference PreferenceFromEnvironment() {
  const char* api = std::getenv("KVMIDI_API");
  if (api == nullptr) return Preference::Any;
  if (std::strcmp(api, "jack-jackd") == 0) return Preference::Jackd;
  if (std::strcmp(api, "jack-pipewire") == 0) return Preference::PipeWire;
  return Preference::Any;
}

std::string LoadedLibraryPath() {
  const Api* api = current();
  return api != nullptr ? api->path : std::string();
}

bool UsingPipeWire() {
  const Api* api = current();
  return api != nullptr && api->pipeWire;
}

std::string PipeWireLibraryPath() {
  constexpr const char* kTail = "/pipewire-0.3/jack/libjack.so.0";
  std::vector<std::string> candidates;
  // The folder the C library was loaded from is the system's library folder.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&::getenv), &info) != 0 && info.dli_fname != nullptr) {
    const std::string folder = directoryOf(info.dli_fname);
    if (!folder.empty()) candidates.push_back(folder + kTail);
  }
#ifdef QB_LIBRARY_ARCHITECTURE
  if (QB_LIBRARY_ARCHITECTURE[0] != '\0')
    candidates.push_back(std::string("/usr/lib/") + QB_LIBRARY_ARCHITECTURE + kTail);
#endif
  candidates.push_back(std::string("/usr/lib64") + kTail);
  candidates.push_back(std::string("/usr/lib") + kTail);
  for (const auto& path : candidates)
    if (exists(path)) return path;
  return candidates.front();
}

bool PipeWireDaemonRunning() {
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  std::string socket = remote != nullptr && remote[0] != '\0' ? remote : "pipewire-0";
  if (socket[0] != '/') {
    const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (dir == nullptr || dir[0] == '\0') dir = std::getenv("XDG_RUNTIME_DIR");
    if (dir == nullptr || dir[0] == '\0') return false;
    socket = std::string(dir) + "/" + socket;
  }
  struct stat s {};
  return ::stat(socket.c_str(), &s) == 0 && S_ISSOCK(s.st_mode);
}

}  // namespace qb::jack

using qb::jack::anyApi;
using qb::jack::current;

extern "C" {

jack_client_t* jack_client_open(const char* name, jack_options_t options, jack_status_t* status,
                                ...) {
  const char* server = nullptr;
  if ((options & JackServerName) != 0) {
    va_list rest;
    va_start(rest, status);
    server = va_arg(rest, const char*);
    va_end(rest);
  }
  // Only the server name is passed on: the project asks for nothing else.
  options = static_cast<jack_options_t>(options & ~JackLoadName & ~JackLoadInit & ~JackSessionID);
  return qb::jack::openClient(name, options, status, server);
}

int jack_client_close(jack_client_t* client) {
  std::lock_guard lock(qb::jack::g_mutex);
  const auto* api = current();
  if (api == nullptr || client == nullptr) return -1;
  const int result = api->jack_client_close(client);
  if (qb::jack::g_clients > 0) --qb::jack::g_clients;
  return result;
}

void jack_set_error_function(void (*function)(const char*)) {
  qb::jack::g_errorFunction.store(function, std::memory_order_release);
  for (const auto& loaded : qb::jack::g_loaded)
    if (const auto* api = loaded.load(std::memory_order_acquire))
      api->jack_set_error_function(function);
}

void jack_set_info_function(void (*function)(const char*)) {
  qb::jack::g_infoFunction.store(function, std::memory_order_release);
  for (const auto& loaded : qb::jack::g_loaded)
    if (const auto* api = loaded.load(std::memory_order_acquire))
      api->jack_set_info_function(function);
}

#define QB_FORWARD(result, name, params, args, fail) \
  result name params {                               \
    const auto* api = current();                     \
    return api != nullptr ? api->name args : fail;   \
  }
#define QB_FORWARD_VOID(name, params, args)          \
  void name params {                                 \
    if (const auto* api = current()) api->name args; \
  }
#define QB_FORWARD_FREE(result, name, params, args, fail) \
  result name params {                                    \
    const auto* api = anyApi();                           \
    return api != nullptr ? api->name args : fail;        \
  }
#define QB_FORWARD_FREE_VOID(name, params, args)    \
  void name params {                                \
    if (const auto* api = anyApi()) api->name args; \
  }
QB_JACK_FUNCTIONS(QB_FORWARD)
QB_JACK_VOID_FUNCTIONS(QB_FORWARD_VOID)
QB_JACK_FREE_FUNCTIONS(QB_FORWARD_FREE)
QB_JACK_FREE_VOID_FUNCTIONS(QB_FORWARD_FREE_VOID)

}  // extern "C"
