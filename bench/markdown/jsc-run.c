/* Runs one script in JavaScriptCore, the engine of the desktop host's web view, and prints the
 * value of its last expression. The benchmark uses it to measure in the engine users run. */
#include <jsc/jsc.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s SCRIPT.js\n", argv[0]);
    return 2;
  }
  gchar *script = NULL;
  gsize length = 0;
  GError *error = NULL;
  if (!g_file_get_contents(argv[1], &script, &length, &error)) {
    fprintf(stderr, "%s\n", error->message);
    g_error_free(error);
    return 2;
  }
  JSCContext *context = jsc_context_new();
  JSCValue *result = jsc_context_evaluate(context, script, (gssize)length);
  JSCException *exception = jsc_context_get_exception(context);
  int status = 0;
  if (exception) {
    char *report = jsc_exception_report(exception);
    fprintf(stderr, "%s\n", report);
    g_free(report);
    status = 1;
  } else {
    char *text = jsc_value_to_string(result);
    puts(text);
    g_free(text);
  }
  g_object_unref(result);
  g_object_unref(context);
  g_free(script);
  return status;
}
