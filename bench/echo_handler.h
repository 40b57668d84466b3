#pragma once
// The raw message-handler echo the bridge is timed against: the message's text, answered at once in
// the context it came in. Used by the bare window and by the test host's --bench-echo.
#include <webkit2/webkit2.h>

inline gboolean bench_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  gchar* text = jsc_value_to_string(value);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
  return TRUE;
}
