/*
 * Defines the process-wide protocol error and warning codes and texts, and clears them.
 */
#include "text/perr.h"

int16_t p_error_code = 0;
int16_t p_warning_code = 0;
char p_error_text[P_ERROR_TEXT_SIZE] = "";
char p_warning_text[P_ERROR_TEXT_SIZE] = "";

void p_clear_errors() {
    p_error_code = 0;
    p_warning_code = 0;
    p_error_text[0] = '\0';
    p_warning_text[0] = '\0';
}
