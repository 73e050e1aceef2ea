/*
 * Puts up modal GTK dialogs: a yes/no question asked from another thread, answered through a
 * promise that the GTK thread fulfils, and an error dialog shown on the main thread before any
 * main loop runs, relying on the nested loop of gtk_dialog_run.
 */
#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "platform/gui/desktop_services.h"
#include "platform/gui/gui_loop.h"

namespace velquist {

bool ask_confirmation(const std::string& title, const std::string& message,
                      const std::string& confirm_label, const std::string& cancel_label) {
  // Owning the default context means this is the GTK thread; waiting on the future here would
  // never end, since the posted dialog could not run.
  if (g_main_context_is_owner(g_main_context_default())) return false;
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> answered = answer->get_future();
  post_to_gui([=] {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), confirm_label.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    // The promise travels with the signal and is answered exactly once, by the first response
    // (closing the window counts as cancel).
    auto* slot = new std::shared_ptr<std::promise<bool>>(answer);
    // The destroy notifier runs when the handler goes away with the dialog; if no response came
    // first, it answers false so the waiting thread is released.
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
          auto& pending = *static_cast<std::shared_ptr<std::promise<bool>>*>(data);
          if (pending) {
            pending->set_value(response == GTK_RESPONSE_ACCEPT);
            // Reset so that the destroy notifier, run when the dialog is destroyed just below,
            // does not set the value a second time.
            pending.reset();
          }
          gtk_widget_destroy(GTK_WIDGET(self));
        }),
        slot,
        +[](gpointer data, GClosure*) {
          auto* pending = static_cast<std::shared_ptr<std::promise<bool>>*>(data);
          if (*pending) (*pending)->set_value(false);
          delete pending;
        },
        GConnectFlags{});
    gtk_window_present(GTK_WINDOW(dialog));
  });
  // Blocks until the dialog answers or is torn down without an answer.
  return answered.get();
}

void show_error_dialog(const std::string& title, const std::string& heading,
                       const std::string& text) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace velquist
