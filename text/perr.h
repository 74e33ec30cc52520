// The process-wide protocol error and warning state. It is declared here,
// below the protocol layers, because the line reader already reports into it;
// the message tables and the status-line reader live with the protocol.
#pragma once

#include <cstdint>

constexpr int P_ERROR_TEXT_SIZE = 300;
constexpr int16_t PSUCCESS = 0;
constexpr int16_t PARSE_ERROR = 101;

extern int16_t p_error_code;
extern int16_t p_warning_code;
extern char p_error_text[P_ERROR_TEXT_SIZE];
extern char p_warning_text[P_ERROR_TEXT_SIZE];

// Clears both codes and both texts.
void p_clear_errors();
