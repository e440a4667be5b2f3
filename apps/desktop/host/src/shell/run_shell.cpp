/*
 * Prepares GTK, builds the Shell, fills its operation table and stays in Shell::run until the
 * application ends.
 */
#include "shell/run_shell.h"

#include <gtk/gtk.h>

#include "shell/facilities.h"
#include "shell/shell.h"

namespace k27::shell {

std::expected<void, std::string> run_application(int argc, char** argv, AppContext context, CommandTable commands) {
  // Unlike gtk_init, this returns on a missing display, so the caller gets an error value.
  if (!gtk_init_check(&argc, &argv)) return std::unexpected(std::string("cannot open a display"));
  g_set_prgname("k27code-desktop");
  g_set_application_name(context.product_name.c_str());
  Shell shell(std::move(context), std::move(commands));
  shell.register_facility(dialog_facility());
  shell.register_facility(opener_facility());
  shell.register_facility(updater_facility());
  shell.register_facility(process_facility());
  shell.register_facility(app_facility());
  shell.register_facility(window_facility());
  // Registered in every mode; dispatch adds the shell:test. names to the main window's grants only
  // under automation.
  shell.register_facility(test_facility());
  return shell.run();
}

}  // namespace k27::shell
