/*
 * Shows native file and message dialogs for the page and answers each call once the user responds.
 * The dialogs do not block: each handler moves its Reply to the heap, shows the dialog and
 * returns, and the "response" callback takes the Reply back, resolves it and releases the dialog.
 * In automation mode a queue of prepared answers is tried first, and a hit skips the dialog
 * altogether.
 */
#include <deque>

#include <gtk/gtk.h>

#include "lib/glib_ptr.h"
#include "shell/facilities.h"

namespace k27::shell {

using nlohmann::json;

namespace {

// Answers queued by end-to-end tests (automation mode only), consumed by the next dialog.
std::deque<json>& test_answers() {
  // One queue serves both kinds of dialog, so answers must be queued in the order the dialogs will
  // be asked for.
  static std::deque<json> answers;
  return answers;
}

// Returns true when the reply has been resolved from the queue; the caller must then stop without
// showing a dialog.
bool take_test_answer(Shell& shell, Reply& reply) {
  if (!shell.automation() || test_answers().empty()) return false;
  json answer = test_answers().front();
  test_answers().pop_front();
  reply.resolve(answer);
  return true;
}

// A missing key or a value that is not a string gives the fallback, so bad arguments do not fail
// the call.
std::string string_arg(const json& args, const char* key, const std::string& fallback = {}) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return fallback;
}

// Only a JSON true counts; the string "true" or the number 1 reads as false.
bool bool_arg(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

void open_dialog(Shell& shell, Window& caller, const json& args, Reply reply) {
  if (take_test_answer(shell, reply)) return;
  bool directory = bool_arg(args, "directory");
  bool multiple = bool_arg(args, "multiple");
  std::string title = string_arg(args, "title", directory ? "Elige una carpeta" : "Elige archivos");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(caller.gtk_window),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  struct Pending {
    Reply reply;
    bool multiple;
  };
  // The response arrives after this function has returned, so the state it needs lives on the heap
  // until the callback takes it.
  auto* pending = new Pending{std::move(reply), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     GObjectPtr<GtkNativeDialog> dialog(d);  // ours since gtk_file_chooser_native_new
                     // Stays null when the user cancels, so the page sees a cancelled dialog as a
                     // null result, not as an error.
                     json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GStringListPtr files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d)));
                       json paths = json::array();
                       for (GSList* it = files.get(); it; it = it->next) {
                         paths.push_back(static_cast<char*>(it->data));
                       }
                       // With multiple set, one chosen file still gives an array, ["/tmp/a"];
                       // without it the result is the plain string "/tmp/a".
                       if (p->multiple) result = paths;
                       else if (paths.size() == 1) result = paths[0];
                     }
                     p->reply.resolve(result);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void message_dialog(Shell& shell, Window& caller, const json& args, Reply reply) {
  if (take_test_answer(shell, reply)) return;
  std::string kind = string_arg(args, "kind", "info");
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  // The text is passed as an argument to "%s", so a percent sign in the page's message is not read
  // as a format directive.
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(caller.gtk_window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                             string_arg(args, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), string_arg(args, "title", shell.context().product_name).c_str());
  auto* pending = new Reply(std::move(reply));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                     std::unique_ptr<Reply> r(static_cast<Reply*>(data));
                     // Closing the dialog by any route resolves to true; the response code is
                     // ignored.
                     r->resolve(true);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  gtk_widget_show(dialog);
}

void queue_dialog_answer(Shell&, Window&, const json& args, Reply reply) {
  // A call without "answer" queues null, which is what a cancelled file dialog resolves to.
  test_answers().push_back(args.is_object() && args.contains("answer") ? args["answer"] : json(nullptr));
  reply.resolve(nullptr);
}

}  // namespace

Facility dialog_facility() {
  return {"dialog", {{"shell:dialog.open", open_dialog}, {"shell:dialog.message", message_dialog}}};
}

Facility test_facility() {
  return {"test", {{"shell:test.dialog_answer", queue_dialog_answer}}};
}

}  // namespace k27::shell
