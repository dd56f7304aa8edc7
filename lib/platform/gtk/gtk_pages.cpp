// What passes between the shell and its pages: the three URI schemes, the
// command bridge (top frame of our own pages, with the web view's secret),
// answers back to the pending calls, page loads and the pages' alert and
// confirm boxes.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include <libsoup/soup.h>

#include "platform/app_pages.h"
#include "platform/gtk/gtk_shell_impl.h"
#include "platform/page_bridge.h"

namespace tarno::platform::gtk {

namespace {

using Json = nlohmann::json;

GtkShell::Impl& impl_of(gpointer data) { return *static_cast<GtkShell::Impl*>(data); }

// Main thread only.
void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers of its own, the response takes its type from them.
  soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

SchemeRequest request_of(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SchemeRequest out{webkit_uri_scheme_request_get_uri(request),
                    method ? method : "GET",
                    label_of(webkit_uri_scheme_request_get_web_view(request)),
                    {}};
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) out.headers.emplace_back(name, value);
  }
  return out;
}

void serve_app_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = impl_of(data);
  auto path = asset_path_for(webkit_uri_scheme_request_get_uri(request));
  std::optional<std::string> bytes;
  if (path && impl.config.assets) bytes = impl.config.assets(*path);
  if (!bytes) {
    finish_request(request, SchemeResponse{});
    return;
  }
  SchemeResponse response{200, std::string(mime_type_for(*path)), std::move(*bytes), {}};
  if (!impl.config.content_policy.empty()) {
    response.headers.emplace_back("Content-Security-Policy", impl.config.content_policy);
  }
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  finish_request(request, response);
}

// Hands a request to an application handler, which may answer later from
// any thread; the answer is carried back to the main loop.
void serve_by_handler(const SchemeHandler& handler, WebKitURISchemeRequest* request) {
  g_object_ref(request);
  auto held = std::shared_ptr<WebKitURISchemeRequest>(
      request, [](WebKitURISchemeRequest* r) { post_to_main([r] { g_object_unref(r); }); });
  SchemeRespond respond = [held](SchemeResponse response) {
    post_to_main([held, response = std::move(response)] { finish_request(held.get(), response); });
  };
  if (handler) {
    handler(request_of(request), std::move(respond));
  } else {
    scheme_not_found(request_of(request), std::move(respond));
  }
}

void serve_book(WebKitURISchemeRequest* request, gpointer data) {
  serve_by_handler(impl_of(data).config.book_scheme, request);
}

void serve_cover(WebKitURISchemeRequest* request, gpointer data) {
  serve_by_handler(impl_of(data).config.cover_scheme, request);
}

// One page call waiting for its answer. Released on the main thread, where
// WebKit objects may be touched.
class PendingReply {
 public:
  PendingReply(JSCValue* message, WebKitScriptMessageReply* reply)
      : message_(JSC_VALUE(g_object_ref(message))), reply_(webkit_script_message_reply_ref(reply)) {}
  ~PendingReply() {
    post_to_main([message = message_, reply = reply_] {
      g_object_unref(message);
      webkit_script_message_reply_unref(reply);
    });
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Main thread only.
  void send(const std::string& text) {
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message_), text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  JSCValue* message_;
  WebKitScriptMessageReply* reply_;
};

bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && std::string_view(uri).starts_with(std::string(kAppOrigin) + "/");
}

// Every message a frame of this web view posts arrives here; only the top
// frame of our own page knows the secret (the bridge script holds it in a
// closure that other origins cannot reach). Anything else is refused and
// never becomes a command call.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = static_cast<Window*>(data);
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(window->content), "tarno-shell"));
  std::optional<PageCall> call;
  if (is_own_page(window->view) && jsc_value_is_string(message)) {
    gchar* text = jsc_value_to_string(message);
    auto read = read_page_call(text, window->secret);
    g_free(text);
    if (read) call = std::move(*read);
  }
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  auto pending = std::make_shared<PendingReply>(message, reply);
  bool trace = impl->config.trace;
  auto answer = [pending, trace, label = window->label, name = call->name](bool ok, Json value) {
    if (trace) std::fprintf(stderr, "ipc: %s %s %s\n", label.c_str(), name.c_str(), ok ? "ok" : "error");
    post_to_main([pending, text = answer_text(ok, value)] { pending->send(text); });
  };
  if (is_shell_call(call->name)) {
    // No shell plug-in takes calls from the pages in this build.
    answer(false, command_not_found_text(call->name));
    return TRUE;
  }
  bool known = false;
  if (impl->callbacks.on_command) {
    known = impl->callbacks.on_command(CommandCall{window->label, call->name, std::move(call->args),
                                                   std::move(call->raw), std::move(call->headers), answer});
  }
  if (!known) answer(false, command_not_found_text(call->name));
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(window->content), "tarno-shell"));
  if (impl->config.trace) std::fprintf(stderr, "page: %s loaded\n", window->label.c_str());
  // A page that loads (again) in a full-screen window learns it anew.
  if (window->fullscreen && impl->callbacks.on_window_event)
    impl->callbacks.on_window_event(window->label, WindowEvent::fullscreen_on);
  if (!gtk_widget_get_visible(window->window)) impl->present(window->label);
}

void on_message_box_response(GtkDialog* box, gint response, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  }
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
  gtk_widget_destroy(GTK_WIDGET(box));
}

// The pages' alert and confirm as native message boxes; confirm is true only
// when OK is chosen (closing the box counts as Cancel).
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* window = static_cast<Window*>(data);
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(window->window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      webkit_script_dialog_get_message(dialog));
  g_signal_connect(box, "response", G_CALLBACK(on_message_box_response), webkit_script_dialog_ref(dialog));
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace

std::string label_of(WebKitWebView* view) {
  if (!view) return {};
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "tarno-label"));
  return label ? label : "";
}

void register_schemes(GtkShell::Impl& impl) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
  struct Scheme {
    std::string_view name;
    WebKitURISchemeRequestCallback serve;
  };
  const Scheme schemes[] = {
      {kAppScheme, serve_app_asset},
      {kBookScheme, serve_book},
      {kCoverScheme, serve_cover},
  };
  for (const Scheme& scheme : schemes) {
    std::string name(scheme.name);
    webkit_web_context_register_uri_scheme(impl.context, name.c_str(), scheme.serve, &impl, nullptr);
    // Secure, so that pages of ours may load from each other without mixed
    // content rules; CORS-enabled, so that module scripts and fetches work.
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
}

void install_bridge(GtkShell::Impl& impl, Window& window) {
  g_object_set_data(G_OBJECT(window.content), "tarno-shell", &impl);
  std::string handler(kBridgeHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(window.content, handler.c_str(), nullptr);
  std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(window.content, signal.c_str(), G_CALLBACK(on_script_message), &window);
  std::string source = bridge_script(window.secret, window.label);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window.content, script);
  webkit_user_script_unref(script);
}

// Navigation in our windows: only our own pages on top, our pages and book
// content in frames; new windows never (links out go through the reader's
// external opener, which the page calls as a command).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri || !navigation_allowed(uri)) {
    if (is_reader_label(static_cast<Window*>(data)->label))
      std::fprintf(stderr, "reader: blocked navigation to %s\n", uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void connect_page_signals(GtkShell::Impl&, Window& window) {
  g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(window.view, "script-dialog", G_CALLBACK(on_script_dialog), &window);
}

}  // namespace tarno::platform::gtk
