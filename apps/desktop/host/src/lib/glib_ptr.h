// Owners for what GLib (and the libraries built on it) hands over: objects, boxed values and
// memory that one particular function must free. Each is a std::unique_ptr whose deleter is that
// function, so no early return can forget it and no call site can pick the wrong one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <glib-object.h>
#include <glib.h>

namespace k27 {

// Calls `free_fn` on a pointer that is not null.
template <auto free_fn>
struct GLibFree {
  template <typename T>
  void operator()(T* p) const {
    if (p) free_fn(p);
  }
};

// Any type with its own free or unref function:
// `GOwned<WebKitUserScript, webkit_user_script_unref>`.
template <typename T, auto free_fn>
using GOwned = std::unique_ptr<T, GLibFree<free_fn>>;

template <typename T>
using GObjectPtr = GOwned<T, g_object_unref>;

using GCharPtr = GOwned<gchar, g_free>;
using GStrvPtr = GOwned<gchar*, g_strfreev>;
using GErrorPtr = GOwned<GError, g_error_free>;
using GBytesPtr = GOwned<GBytes, g_bytes_unref>;
using GVariantPtr = GOwned<GVariant, g_variant_unref>;
using GUriPtr = GOwned<GUri, g_uri_unref>;
using GMainContextPtr = GOwned<GMainContext, g_main_context_unref>;
using GSourcePtr = GOwned<GSource, g_source_unref>;
using GDirPtr = GOwned<GDir, g_dir_close>;

// A list of strings where both the list and every string are the caller's.
inline void free_string_list(GSList* list) { g_slist_free_full(list, g_free); }
using GStringListPtr = GOwned<GSList, free_string_list>;

// Lets a call that fills a `T**` out-parameter hand its result straight to an owner:
// `if (!g_spawn_async(…, out_ptr(error))) report(error)`. The owner takes the pointer when the full
// expression ends, so the body of that `if` already sees it.
template <typename T, typename Deleter>
class OutParam {
 public:
  explicit OutParam(std::unique_ptr<T, Deleter>& owner) : m_owner(owner) {}
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  ~OutParam() {
    if (m_raw) m_owner.reset(m_raw);
  }
  operator T**() { return &m_raw; }

 private:
  std::unique_ptr<T, Deleter>& m_owner;
  T* m_raw = nullptr;
};

template <typename T, typename Deleter>
OutParam<T, Deleter> out_ptr(std::unique_ptr<T, Deleter>& owner) {
  return OutParam<T, Deleter>(owner);
}

// The error's own message, or `fallback` when the call failed without setting one.
inline std::string message_or(const GErrorPtr& error, std::string_view fallback) {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

}  // namespace k27
