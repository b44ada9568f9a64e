//! Chat-template rendering for the on-device model runtime.
//!
//! A model's chat template is Jinja text written for Python's Jinja2 with the
//! conventions of model hubs: blocks trimmed, `raise_exception`, Python string
//! and dict methods (`.strip()`, `.items()`, ...) and `tojson`. This renders
//! one template with one JSON context and hands the text back through C.

use std::ffi::{c_char, CStr, CString};

use minijinja::syntax::SyntaxConfig;
use minijinja::value::Serde;
use minijinja::{Environment, Error, ErrorKind, Value};

fn raise_exception(message: String) -> Result<Value, Error> {
    Err(Error::new(ErrorKind::InvalidOperation, message))
}

fn strftime_now(_format: String) -> Result<Value, Error> {
    // No clock reaches a prompt: templates that print today's date get a
    // fixed one, so the same request always renders the same prompt.
    Ok(Value::from("26 Jul 2024"))
}

fn render(template: &str, context: &str) -> Result<String, String> {
    let context: serde_json::Value =
        serde_json::from_str(context).map_err(|e| format!("chat template context: {e}"))?;
    let mut env = Environment::new();
    let syntax = SyntaxConfig::builder()
        .trim_blocks(true)
        .lstrip_blocks(true)
        .keep_trailing_newline(false)
        .build()
        .map_err(|e| format!("{e:#}"))?;
    env.set_syntax(syntax);
    env.set_unknown_method_callback(minijinja_contrib::pycompat::unknown_method_callback);
    env.add_function("raise_exception", raise_exception);
    env.add_function("strftime_now", strftime_now);
    env.add_template("chat", template)
        .map_err(|e| format!("chat template does not parse: {e:#}"))?;
    let compiled = env.get_template("chat").map_err(|e| format!("{e:#}"))?;
    compiled
        .render(Value::from(Serde(&context)))
        .map_err(|e| format!("chat template failed: {e:#}"))
}

fn to_c(text: String) -> *mut c_char {
    // Interior NUL bytes cannot cross the C boundary; they never occur in a
    // rendered prompt that a tokenizer could read anyway.
    CString::new(text.replace('\0', "")).map(CString::into_raw).unwrap_or(std::ptr::null_mut())
}

/// Renders `template` with the JSON object `context`. Returns 0 and the text
/// in `*out`, or 1 and an error message in `*out`. Free `*out` with
/// `orvane_chat_template_free`.
///
/// # Safety
/// `template` and `context` are NUL-terminated UTF-8; `out` is writable.
#[no_mangle]
pub unsafe extern "C" fn orvane_chat_template_render(
    template: *const c_char,
    context: *const c_char,
    out: *mut *mut c_char,
) -> i32 {
    if template.is_null() || context.is_null() || out.is_null() {
        return 1;
    }
    let template = match CStr::from_ptr(template).to_str() {
        Ok(text) => text,
        Err(_) => {
            *out = to_c("chat template is not UTF-8".into());
            return 1;
        }
    };
    let context = match CStr::from_ptr(context).to_str() {
        Ok(text) => text,
        Err(_) => {
            *out = to_c("chat template context is not UTF-8".into());
            return 1;
        }
    };
    match render(template, context) {
        Ok(text) => {
            *out = to_c(text);
            0
        }
        Err(message) => {
            *out = to_c(message);
            1
        }
    }
}

/// Frees a text returned by `orvane_chat_template_render`.
///
/// # Safety
/// `text` came from `orvane_chat_template_render` or is null.
#[no_mangle]
pub unsafe extern "C" fn orvane_chat_template_free(text: *mut c_char) {
    if !text.is_null() {
        drop(CString::from_raw(text));
    }
}
