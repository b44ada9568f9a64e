#pragma once

// The C interface of the chat-template renderer (a Rust static library).
extern "C" {
// Renders `templateText` with the JSON object `contextJSON`. Returns 0 with the
// text in *out, or non-zero with an error message in *out. Free *out with
// orvane_chat_template_free.
int orvane_chat_template_render(const char* templateText, const char* contextJSON, char** out);
void orvane_chat_template_free(char* text);
}
