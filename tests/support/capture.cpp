/*
 * Swaps the global diagnostic sink and level, and the internal-error handler, for static functions
 * that record into the capture object pointed to by current_. The destructors put the saved
 * globals back and clear current_. Only the most recently built capture of each kind records, and
 * ending any one of them stops recording for that kind.
 */
#include "tests/support/capture.h"

DiagCapture* DiagCapture::current_ = nullptr;
InternalErrorCapture* InternalErrorCapture::current_ = nullptr;

DiagCapture::DiagCapture(int16_t level) : saved_sink_(debug_sink), saved_level_(debug_level) {
    current_ = this;
    debug_sink = sink;
    debug_level = level;
}

DiagCapture::~DiagCapture() {
    debug_sink = saved_sink_;
    debug_level = saved_level_;
    current_ = nullptr;
}

void DiagCapture::sink(const char* text) {
    // Lines arriving when no capture is alive are dropped.
    if (current_) current_->lines_.emplace_back(text);
}

bool DiagCapture::contains(const std::string& fragment) const {
    for (const auto& l : lines_)
        if (l.find(fragment) != std::string::npos) return true;
    return false;
}

InternalErrorCapture::InternalErrorCapture() : saved_(internal_error_handler) {
    current_ = this;
    internal_error_handler = handler;
}

InternalErrorCapture::~InternalErrorCapture() {
    internal_error_handler = saved_;
    current_ = nullptr;
}

void InternalErrorCapture::handler(const char* source, int line, const char* message) {
    if (!current_) return;
    ++current_->count_;
    // Records the report as "source:line - message"; for example, "a.c:12 - bad".
    current_->last_ = std::string(source) + ":" + std::to_string(line) + " - " + message;
}
