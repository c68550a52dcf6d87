/*
 * Implements the host on GTK 3 and WebKitGTK. It shows one main window holding a web view that
 * loads the application from a custom URI scheme, takes page messages through a script message
 * handler and pushes event batches by calling a function in the page. GtkHost::Impl holds all the
 * state and is the user data of every signal handler, so it must stay at one address while the
 * window lives. The calls run in the order create, open_main_window, run. request_exit destroys
 * the window, whose destroy signal runs window_gone; that closes the event queue, saves the window
 * state and quits the loop so that run returns. Work from other threads reaches GTK only through
 * post_to_ui.
 */
#include "veyra/platform/gtk_host.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "veyra/host/semver.hpp"
#include "veyra/log.hpp"

namespace veyra::platform {

using window_state::LogicalSize;
using window_state::Monitor;
using window_state::PhysicalPosition;
using window_state::PhysicalSize;

namespace {

// GDK monitor geometry is in logical pixels; multiplying by the integer scale gives the physical
// values used by the window-state component. For example, a 1920x1080 monitor at scale 2 becomes
// 3840x2160, with its origin doubled.
Monitor to_monitor(GdkMonitor* m) {
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  const int scale = gdk_monitor_get_scale_factor(m);
  return Monitor{{r.x * scale, r.y * scale}, {uint32_t(r.width * scale), uint32_t(r.height * scale)}, double(scale)};
}

// The main window as the window-state component sees it.
class GtkWindowAdapter : public window_state::Window {
 public:
  // Tracks the window's state flags from window-state-event because is_fullscreen reads state_;
  // returning FALSE lets other handlers see the event too.
  GtkWindowAdapter(std::string label, GtkWindow* window) : label_(std::move(label)), window_(window) {
    state_handler_ = g_signal_connect(window_, "window-state-event",
                                      G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) {
                                        static_cast<GtkWindowAdapter*>(self)->state_ = e->new_window_state;
                                        return FALSE;
                                      }),
                                      this);
  }
  // The handler's user data is this adapter, so the handler is disconnected here if the window
  // still has it.
  ~GtkWindowAdapter() override {
    if (state_handler_ && g_signal_handler_is_connected(window_, state_handler_))
      g_signal_handler_disconnect(window_, state_handler_);
  }

  std::string label() const override { return label_; }
  Expected<bool> is_maximized() override { return bool(gtk_window_is_maximized(window_)); }
  // Reports false until the first window-state-event arrives.
  Expected<bool> is_fullscreen() override { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
  Expected<bool> is_decorated() override { return bool(gtk_window_get_decorated(window_)); }
  Expected<bool> is_visible() override { return bool(gtk_widget_get_visible(GTK_WIDGET(window_))); }
  // GTK reports a logical size; multiplying by the scale gives physical pixels, clamped at zero
  // before the unsigned cast.
  Expected<PhysicalSize> inner_size() override {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    const int s = scale();
    return PhysicalSize{uint32_t(std::max(0, w * s)), uint32_t(std::max(0, h * s))};
  }
  Expected<PhysicalPosition> outer_position() override {
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    const int s = scale();
    return PhysicalPosition{x * s, y * s};
  }
  // A shown window is located by its GDK window. A window that is not shown yet is located by
  // looking up its position as a point.
  Expected<std::optional<Monitor>> current_monitor() override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* m = nullptr;
    if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_)); w && gtk_widget_get_visible(GTK_WIDGET(window_))) {
      m = gdk_display_get_monitor_at_window(display, w);
    } else {
      int x = 0, y = 0;
      gtk_window_get_position(window_, &x, &y);
      m = gdk_display_get_monitor_at_point(display, x, y);
    }
    // When no monitor is found, the result is an empty optional, not an error.
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(to_monitor(m));
  }
  Expected<std::vector<Monitor>> available_monitors() override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    std::vector<Monitor> out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      out.push_back(to_monitor(gdk_display_get_monitor(display, i)));
    return out;
  }
  Status set_decorations(bool d) override {
    gtk_window_set_decorated(window_, d);
    return {};
  }
  // Sizes are logical and rounded half up, with 1 as the floor: 799.5 becomes 800 and 0.2 becomes
  // 1.
  Status set_size(LogicalSize size) override {
    gtk_window_resize(window_, std::max(1, int(size.width + 0.5)), std::max(1, int(size.height + 0.5)));
    return {};
  }
  Status set_position(PhysicalPosition p) override {
    const int s = scale();
    // A physical position is turned back into a logical one by dividing by the scale: 1600 at
    // scale 2 moves to 800, and integer division drops any remainder.
    gtk_window_move(window_, p.x / s, p.y / s);
    return {};
  }
  Status maximize() override {
    gtk_window_maximize(window_);
    return {};
  }
  Status set_fullscreen(bool f) override {
    if (f)
      gtk_window_fullscreen(window_);
    else
      gtk_window_unfullscreen(window_);
    return {};
  }
  Status show() override {
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  }
  Status set_focus() override {
    gtk_window_present(window_);
    return {};
  }

 private:
  // Never less than 1, so the divisions in set_position cannot divide by zero.
  int scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }
  std::string label_;
  GtkWindow* window_;
  // The last state flags reported by GDK; empty at the start.
  GdkWindowState state_ = GdkWindowState(0);
  gulong state_handler_ = 0;
};

struct PendingReply {
  WebKitScriptMessageReply* reply;
};

}  // namespace

struct GtkHost::Impl {
  GtkHost* owner = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  std::unique_ptr<GtkWindowAdapter> adapter;
  std::shared_ptr<host::EventQueue> events;
  window_state::WindowStateComponent* window_state = nullptr;
  MainWindowSetup setup;
  GMainLoop* loop = nullptr;
  // Set by request_exit, so repeated exit requests do nothing.
  bool exiting = false;
  // Makes save_state_once call on_exit at most once, whether the exit starts from request_exit or
  // from the window being destroyed.
  bool exit_saved = false;
  // Atomic because relaunch() writes it and relaunch_requested() reads it, and the two need not
  // run on the same thread.
  std::atomic<bool> relaunch{false};
  // committed and painted drive the one-time first-paint log: the first draw after a load was
  // committed logs the time since started.
  bool committed = false;
  bool painted = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  // True only while the view shows a page whose origin equals setup.allowed_origin; this test
  // gates page messages, event delivery and permission requests.
  bool page_is_app() const {
    if (!view) return false;
    const char* uri = webkit_web_view_get_uri(view);
    return uri && host::origin_of(uri) == setup.allowed_origin;
  }

  // Calls the page's dispatcher with the batch texts, without copying them:
  // each string variant borrows its buffer (with the terminating NUL) and
  // keeps the batch alive until GLib lets go of it. done() runs when the call
  // returned.
  void deliver(host::EventQueue::Batch batch, std::function<void()> done) {
    // Events meant for a page of another origin are not delivered, but done still runs.
    if (!page_is_app()) return done();
    auto borrow = [&batch](const std::string& text) {
      return g_variant_new_from_data(G_VARIANT_TYPE_STRING, text.c_str(), text.size() + 1, TRUE,
                                     +[](gpointer p) { delete static_cast<host::EventQueue::Batch*>(p); },
                                     new host::EventQueue::Batch(batch));
    };
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "batch", borrow(batch->events));
    g_variant_dict_insert_value(&dict, "data", borrow(batch->data));
    // Dropping the local handle leaves the two variants as the only holders of the batch.
    batch.reset();
    // The heap-boxed done is taken back into a unique_ptr in the completion callback, so it runs
    // and is freed exactly once whether the call succeeded or failed; the result value and any
    // error are discarded.
    webkit_web_view_call_async_javascript_function(
        view, host::kDispatchCall.data(), gssize(host::kDispatchCall.size()), g_variant_dict_end(&dict), nullptr,
        nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
          GError* error = nullptr;
          if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
            g_object_unref(v);
          if (error) g_error_free(error);
          (*done)();
        },
        new std::function<void()>(std::move(done)));
  }

  // on_exit runs once, and only after a window-state component has been attached.
  void save_state_once() {
    if (exit_saved || !window_state) return;
    exit_saved = true;
    window_state->on_exit();
  }

  // Handler of the window's destroy signal. The queue is closed first so no later batch tries to
  // reach the view, and the pointers are cleared so the destructor and request_exit leave the
  // destroyed widgets alone.
  void window_gone() {
    if (events) events->close();
    adapter.reset();
    window = nullptr;
    view = nullptr;
    save_state_once();
    // Quitting the loop lets run() return.
    if (loop) g_main_loop_quit(loop);
  }
};

GtkHost::GtkHost() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }
// Destroying a window that still exists runs window_gone through its destroy signal while impl_ is
// still alive.
GtkHost::~GtkHost() {
  if (impl_->window) gtk_widget_destroy(GTK_WIDGET(impl_->window));
  if (impl_->loop) g_main_loop_unref(impl_->loop);
  if (impl_->context) g_object_unref(impl_->context);
}

// gtk_init_check may remove GTK's own options from argc and argv, which is why both are passed by
// reference.
Expected<std::unique_ptr<GtkHost>> GtkHost::create(int& argc, char**& argv) {
  if (!gtk_init_check(&argc, &argv)) return make_error("cannot open a display (is DISPLAY set?)");
  std::unique_ptr<GtkHost> h(new GtkHost());
  // The loop is created here, but run() only runs it once a window exists.
  h->impl_->loop = g_main_loop_new(nullptr, FALSE);
  return h;
}

// Boxes the task on the heap; the destroy notify frees it after it ran or when the source is
// dropped. On the thread that owns the default context, g_main_context_invoke_full runs the task
// at once; from any other thread it queues the task there.
void GtkHost::post_to_ui(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

// Answers every request of the application scheme from setup.assets. A request without a path is
// looked up as '/', and a miss, or the absence of any asset source, yields a 404 with 'Not Found'.
void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<host::Asset> asset;
  if (impl->setup.assets) asset = impl->setup.assets->find(path ? path : "/");
  int status = 200;
  std::string type, body;
  if (asset) {
    type = std::move(asset->content_type);
    body = std::move(asset->bytes);
  } else {
    status = 404;
    type = "text/plain";
    body = "Not Found";
  }
  const gsize size = body.size();
  // The body is copied with g_memdup2 because body is a local string that is gone when this
  // returns; the GBytes then owns that copy.
  GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The response and the stream hold their own references, so the local ones are dropped after the
  // request is finished.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
  webkit_uri_scheme_response_set_status(response, guint(status), status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Handles page messages that expect a reply. The reply and the JavaScript context are referenced
// here because the answer may come later from another thread, and the posted task releases both.
// Returning TRUE tells WebKit that the reply will be given asynchronously.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  // Answers on the UI thread, once.
  auto answer = [impl, reply, js](std::string text) {
    impl->owner->post_to_ui([reply, js, text = std::move(text)] {
      JSCValue* v = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };
  // Messages from pages outside the allowed origin, and messages that are not strings, get an
  // error reply and never reach on_message.
  if (!impl->page_is_app() || !jsc_value_is_string(value)) {
    log_line("Bridge", "refused a message from outside the application");
    answer(host::reply_err("not allowed"));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message(text ? text : "");
  g_free(text);
  // The invocation always names the main window; on_message now holds answer and must call it for
  // the references taken above to be released.
  impl->setup.on_message(message, host::Invocation{"main"}, std::move(answer));
  return TRUE;
}

// Start-up settings of the web view that were tried. VEYRA_WEBVIEW_TUNING (a
// comma list of the names to apply, or "none") picks others for measuring
// (bench-host-startup). Only software compositing lowered the idle memory of
// the process tree (by about a quarter); the others changed neither memory
// nor start-up time measurably, so they are not applied by default.
enum Tuning : unsigned {
  kCacheModel = 1,     // single-document cache model: no page cache of other documents
  kMemoryPressure = 2, // web process releases caches earlier
  kNoPrefetch = 4,     // no DNS prefetching
  kNoPageCache = 8,    // no back/forward cache (one document for the whole run)
  kNoSpellCheck = 16,
  kNoAcceleration = 32, // software compositing: no GL buffers in the web process
};
constexpr std::pair<const char*, unsigned> kTuningNames[] = {
    {"cache", kCacheModel}, {"pressure", kMemoryPressure}, {"prefetch", kNoPrefetch},
    {"pagecache", kNoPageCache}, {"spell", kNoSpellCheck}, {"accel", kNoAcceleration}};
constexpr unsigned kDefaultTuning = kNoAcceleration;

// An unset or empty variable selects the default. Otherwise each known name is matched exactly
// against every comma-separated token: 'accel,spell' gives 32 | 16 = 48, while 'none', or any
// unknown word, matches nothing and gives 0.
unsigned tuning_from_env() {
  const char* v = std::getenv("VEYRA_WEBVIEW_TUNING");
  if (!v || !*v) return kDefaultTuning;
  unsigned t = 0;
  for (const auto& [name, bit] : kTuningNames)
    for (std::string_view rest(v); !rest.empty();) {
      const size_t comma = rest.find(',');
      if (rest.substr(0, comma) == name) t |= bit;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  return t;
}

// A WebDriver session asked for by the driver (only with the automation switch):
// its browsing context is our main window, with our bridge and scheme.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  // Runs when a WebDriver session starts: the session gets the product name and, when
  // setup.version parses, its major, minor and patch numbers.
  auto* impl = static_cast<GtkHost::Impl*>(data);
  log_line("Host", std::string("automation session ") + webkit_automation_session_get_id(session));
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(host::kIdentity.product_name).c_str());
  if (auto v = host::SemVer::parse(impl->setup.version))
    webkit_application_info_set_version(info, guint64(v->major), guint64(v->minor), guint64(v->patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // create-web-view returns the existing main view, so the driver works in that window instead of
  // opening a new one.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     return static_cast<GtkHost::Impl*>(data)->view;
                   }),
                   impl);
}

// Only new-window requests are handled. The link opens externally when open_target_allowed agrees,
// and the new window is refused either way. Other decisions return FALSE and keep WebKit's default
// handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Links that ask for a new window open in the system browser when allowed.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && host::open_target_allowed(uri)) (void)impl->owner->open_external(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

// Builds the web context, the user content manager, the window and the view in that order, then
// connects the signal handlers with Impl as user data. After that it loads setup.start_url and
// hands the window to window_state. An error return leaves whatever was already created stored in
// Impl.
Status GtkHost::open_main_window(const MainWindowSetup& setup, window_state::WindowStateComponent& window_state) {
  Impl& s = *impl_;
  s.setup = setup;
  s.window_state = &window_state;
  const host::WindowConfig& cfg = host::kMainWindow;
  const std::string id(host::kIdentity.identifier);

  // Website data and cache go to per-application folders, named by the identifier, under the
  // user's XDG data and cache directories.
  const std::string data_dir = (std::filesystem::path(g_get_user_data_dir()) / id).string();
  const std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / id).string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  const unsigned tuning = tuning_from_env();
  WebKitMemoryPressureSettings* pressure = nullptr;
  // The memory-pressure settings take the limit in megabytes and the poll interval in seconds.
  if (tuning & kMemoryPressure) {
    pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, 1024);
    webkit_memory_pressure_settings_set_poll_interval(pressure, 5);
  }
  // The local handles to the data manager and the pressure settings are released once the context
  // has been built.
  s.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                              "memory-pressure-settings", pressure, nullptr));
  if (pressure) webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  if (!s.context) return make_error("cannot create the web context");
  if (tuning & kCacheModel) webkit_web_context_set_cache_model(s.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (tuning & kNoSpellCheck) webkit_web_context_set_spell_checking_enabled(s.context, FALSE);
  const std::string scheme(host::kAppScheme);
  // The scheme handler gets &s as user data, so Impl has to outlive the context; the destructor
  // releases the context last.
  webkit_web_context_register_uri_scheme(s.context, scheme.c_str(), serve_scheme, &s, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  // Marking the scheme secure and CORS-enabled lets the application's own origin count as secure
  // and take part in CORS requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (setup.automation) {
    log_line("Host", "automation allowed (test switch VEYRA_AUTOMATION)");
    webkit_web_context_set_automation_allowed(s.context, TRUE);
    g_signal_connect(s.context, "automation-started", G_CALLBACK(on_automation_started), &s);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Patterns match scheme and host; the script itself also checks the port.
  std::string allow = setup.allowed_origin;
  if (const size_t colon = allow.rfind(':');
      colon != std::string::npos && colon > allow.find("://") + 2 && allow.find(']', colon) == std::string::npos)
    allow.erase(colon);
  allow += "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  // The bridge script is injected into the top frame only, before any page script runs, and only
  // for URLs that match the allow pattern.
  WebKitUserScript* script = webkit_user_script_new(setup.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string handler(host::kMessageHandlerName);
  // The detailed signal name receives only messages sent to this handler name.
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_script_message),
                   &s);
  // Registered with reply support, to match the script-message-with-reply-received signal
  // connected above.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr))
    return make_error("cannot register the page message handler");

  // Window properties come from kMainWindow; the saved geometry is applied later by
  // on_window_ready.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return make_error("cannot create the main window");
  s.window = GTK_WINDOW(window);
  gtk_window_set_title(s.window, std::string(cfg.title).c_str());
  gtk_window_set_default_size(s.window, int(cfg.width), int(cfg.height));
  gtk_window_set_resizable(s.window, cfg.resizable);
  gtk_window_set_decorated(s.window, cfg.decorations);
  gtk_window_set_keep_above(s.window, cfg.always_on_top);
  gtk_window_set_accept_focus(s.window, TRUE);
  gtk_window_set_focus_on_map(s.window, cfg.focus);
  gtk_window_set_skip_taskbar_hint(s.window, cfg.skip_taskbar);
  gtk_window_set_deletable(s.window, cfg.closable);

  // The view shares the context and the content manager; is-controlled-by-automation lets a
  // WebDriver session take over this view.
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager", content,
                              "is-controlled-by-automation", gboolean(setup.automation), nullptr));
  // The view now holds the content manager, so the local reference is dropped.
  g_object_unref(content);
  if (!view) return make_error("cannot create the web view");
  s.view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(s.view);
  webkit_settings_set_enable_developer_extras(settings, setup.developer_tools);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (tuning & kNoPrefetch) webkit_settings_set_enable_dns_prefetching(settings, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (tuning & kNoPageCache) webkit_settings_set_enable_page_cache(settings, FALSE);
  if (tuning & kNoAcceleration)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);

  // The adapter is created only after the window exists and is destroyed in window_gone while the
  // window still exists.
  s.adapter = std::make_unique<GtkWindowAdapter>(std::string(cfg.label), s.window);
  // Event batches are delivered through Impl::deliver; the queue holds a pointer to Impl.
  s.events =
      std::make_shared<host::EventQueue>(*this, [impl = &s](host::EventQueue::Batch batch, std::function<void()> done) {
        impl->deliver(std::move(batch), std::move(done));
      });

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &s);
  if (setup.automation) {
    // The driver closes its browsing context when the session ends: the application ends with it.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       static_cast<Impl*>(data)->owner->post_to_ui(
                           [impl = static_cast<Impl*>(data)] { impl->owner->request_exit(); });
                     }),
                     &s);
  }
  // Only the committed flag and a log line come from load events; committed arms the first-paint
  // measurement below.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     if (e == WEBKIT_LOAD_COMMITTED) impl->committed = true;
                     if (e == WEBKIT_LOAD_FINISHED)
                       log_line("Host", std::string("page loaded: ") + webkit_web_view_get_uri(v));
                   }),
                   &s);
  // Connected after the default handler, so the first paint has been drawn when the elapsed time
  // is logged; returning FALSE keeps other handlers running.
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) {
                           auto* impl = static_cast<Impl*>(data);
                           if (impl->committed && !impl->painted) {
                             impl->painted = true;
                             const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - impl->started)
                                                 .count();
                             log_line("Host", "first paint after " + std::to_string(ms) + " ms");
                           }
                           return FALSE;
                         }),
                         &s);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason r, gpointer) {
                     // A web process stopped through the API is left alone; a crash or running out
                     // of memory reloads the page.
                     if (r == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
                     log_line("Host", r == WEBKIT_WEB_PROCESS_CRASHED ? "web process crashed; reloading"
                                                                      : "web process ran out of memory; reloading");
                     webkit_web_view_reload(v);
                   }),
                   nullptr);
  // The application may use the microphone and notifications; other pages may not.
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     const bool wanted = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ||
                                         WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request);
                     // Only camera or microphone and notification requests from the application's
                     // own origin are allowed; returning TRUE marks the request as decided.
                     if (wanted && impl->page_is_app())
                       webkit_permission_request_allow(request);
                     else
                       webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   &s);
  // Lets window_state record the close; returning FALSE lets GTK go on to destroy the window,
  // which runs window_gone.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     if (impl->adapter && impl->window_state) impl->window_state->on_close_requested(*impl->adapter);
                     return FALSE;
                   }),
                   &s);
  g_signal_connect(window, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Impl*>(data)->window_gone(); }), &s);

  // Loading starts before the geometry is restored, so the page may already be loading when the
  // window appears.
  webkit_web_view_load_uri(s.view, setup.start_url.c_str());
  // The web view is ready: restore the saved geometry (shows and focuses).
  if (window_state.on_window_ready(*s.adapter)) {
    // close requests are tracked through delete-event above
  }
  return {};
}

// Only the main window's label has an event sink, and only after open_main_window has created it.
std::shared_ptr<stream::EventSink> GtkHost::events_for(const std::string& label) {
  if (label == host::kMainWindow.label && impl_->events) return impl_->events;
  return nullptr;
}

void GtkHost::run() {
  // g_unix_signal_add dispatches on the main loop, so request_exit runs on the UI thread.
  // G_SOURCE_CONTINUE keeps the handler for later signals, which request_exit ignores once exiting
  // is set.
  auto on_signal = +[](gpointer data) -> gboolean {
    static_cast<GtkHost*>(data)->request_exit();
    return G_SOURCE_CONTINUE;
  };
  const guint term = g_unix_signal_add(SIGTERM, on_signal, this);
  const guint intr = g_unix_signal_add(SIGINT, on_signal, this);
  // Without a window, run returns at once.
  if (impl_->window) g_main_loop_run(impl_->loop);
  g_source_remove(term);
  g_source_remove(intr);
}

void GtkHost::request_exit() {
  Impl& s = *impl_;
  if (s.exiting) return;
  s.exiting = true;
  log_line("Host", "exiting");
  s.save_state_once();  // the window still exists: its record is refreshed
  // Destroying the window triggers window_gone, which quits the loop; when no window is left, the
  // loop is quit directly.
  if (s.window)
    gtk_widget_destroy(GTK_WIDGET(s.window));
  else if (s.loop)
    g_main_loop_quit(s.loop);
}

bool GtkHost::relaunch_requested() const { return impl_->relaunch; }

// Marks the relaunch and posts request_exit, so the exit itself always runs on the UI thread
// through post_to_ui.
void GtkHost::relaunch() {
  impl_->relaunch = true;
  post_to_ui([this] { request_exit(); });
}

// Only the main window's adapter can be found; any other label gives nullptr.
window_state::Window* GtkHost::find_window(std::string_view label) {
  if (impl_->adapter && label == impl_->adapter->label()) return impl_->adapter.get();
  return nullptr;
}

// Shows a native save dialog and calls done with the chosen path, or with an empty optional on
// cancel or when no file name comes back.
void GtkHost::save_dialog(const host::SaveDialogOptions& options,
                          std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, impl_->window, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!options.default_path.empty()) {
    const std::filesystem::path p(options.default_path);
    // The folder is set only when the parent path exists as a directory; the file name is set
    // either way.
    if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path()))
      gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  }
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Each extension becomes a '*.ext' glob, so 'png' gives '*.png'.
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // The callback is boxed on the heap and freed in the response handler, which also drops the
  // dialog's reference, so the dialog object lives until its response.
  auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(std::optional<std::string>)>> cb(
                         static_cast<std::function<void(std::optional<std::string>)>*>(data));
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         path = name;
                         g_free(name);
                       }
                     }
                     (*cb)(path);
                     g_object_unref(d);
                   }),
                   cb);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Shows a modal message dialog. done gets true only for the OK button, so closing the dialog any
// other way counts as cancel.
void GtkHost::confirm_dialog(const host::ConfirmOptions& options, std::function<void(bool)> done) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  // Any kind other than 'warning' or 'error' shows an information dialog.
  if (options.kind == "warning")
    type = GTK_MESSAGE_WARNING;
  else if (options.kind == "error")
    type = GTK_MESSAGE_ERROR;
  GtkWidget* dialog =
      gtk_message_dialog_new(impl_->window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                             GTK_BUTTONS_NONE, "%s", options.message.c_str());
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  // Empty labels fall back to 'Cancel' and 'Ok'.
  gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.empty() ? "Cancel" : options.cancel_label.c_str(),
                        GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.empty() ? "Ok" : options.ok_label.c_str(),
                        GTK_RESPONSE_OK);
  // Pressing Enter activates OK.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  auto* cb = new std::function<void(bool)>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(bool)>> cb(static_cast<std::function<void(bool)>*>(data));
                     // The dialog is destroyed before done runs.
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*cb)(response == GTK_RESPONSE_OK);
                   }),
                   cb);
  gtk_widget_show(dialog);
}

// Hands target to the desktop's default handler for its URI scheme; a failure without a GError
// still yields a message that names target.
Status GtkHost::open_external(const std::string& target) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "cannot open " + target;
    if (error) g_error_free(error);
    return make_error(text);
  }
  return {};
}

// Sends a desktop notification over the session bus and returns success once the call has been
// sent; whether the server showed the notification is only logged.
Status GtkHost::notify(const host::NotificationRequest& request) {
  // Only a session bus that exists already: never start one on the user's behalf.
  const char* bus_address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus_address || !*bus_address) return make_error("no notification service (no session bus)");
  GError* error = nullptr;
  // Blocks until the bus connection is obtained.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return make_error(text);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Any non-empty request.sound adds the same fixed sound-name hint.
  if (!request.sound.empty())
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-instant"));
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Notify arguments in order: application name, 0 to replace no earlier notification, no icon,
  // title, body, no actions, the hints, and -1 to leave the display timeout to the server. The
  // call itself times out after 5000 ms.
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", std::string(host::kIdentity.product_name).c_str(), 0u, "", request.title.c_str(),
                    request.body.c_str(), &actions, &hints, -1),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer) {
        GError* e = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
        if (r) g_variant_unref(r);
        if (e) {
          log_line("Notification", std::string("not shown: ") + e->message);
          g_error_free(e);
        }
      },
      nullptr);
  g_object_unref(bus);
  return {};
}

}  // namespace veyra::platform
