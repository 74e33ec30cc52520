// Test helpers shared by the suites: a diagnostics capture and a check of the
// list shape.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/diag.h"

// Collects every diagnostic line while alive, at the given debug level.
class DiagCapture {
public:
    explicit DiagCapture(int16_t level = 9);
    ~DiagCapture();
    const std::vector<std::string>& lines() const { return lines_; }
    bool contains(const std::string& fragment) const;

private:
    static void sink(const char* text);
    static DiagCapture* current_;
    std::vector<std::string> lines_;
    DebugSink saved_sink_;
    int16_t saved_level_;
};

// Installs an internal-error handler that records instead of ending.
class InternalErrorCapture {
public:
    InternalErrorCapture();
    ~InternalErrorCapture();
    int count() const { return count_; }
    const std::string& last() const { return last_; }

private:
    static void handler(const char* source, int line, const char* message);
    static InternalErrorCapture* current_;
    int count_ = 0;
    std::string last_;
    InternalErrorHandler saved_;
};

// Checks the shared list shape: the head's prev is the last element, every
// next/prev pair agrees, the last next is empty. Returns the element count.
template <class T>
::testing::AssertionResult ListShapeOk(const T* head, size_t* count = nullptr) {
    size_t n = 0;
    if (head == nullptr) {
        if (count) *count = 0;
        return ::testing::AssertionSuccess();
    }
    const T* last = head;
    for (const T* x = head; x != nullptr; x = x->next) {
        if (++n > 10000000) return ::testing::AssertionFailure() << "list does not end";
        if (x != head && x->prev->next != x)
            return ::testing::AssertionFailure() << "element " << n << ": prev->next is not it";
        last = x;
    }
    if (head->prev != last)
        return ::testing::AssertionFailure() << "head's prev is not the last element";
    if (count) *count = n;
    return ::testing::AssertionSuccess();
}
