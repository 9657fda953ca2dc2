// The fixed thrust-limit value beside the FLX label, in percent N1. Reads no variable.
#include "../contract/fpu.h"
#include "ewd.h"
#include "rules.h"

GAUGE_TEXT_CALLBACK(thrust_limit_text_callback, value) {
    if (thrust_limit_text.text) wsprintfA(thrust_limit_text.text, EWD_THRUST_LIMIT_TEXT);
    return value;
}
