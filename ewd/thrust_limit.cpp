// The fixed thrust-limit value beside the FLX label, in percent N1. Reads no variable.
#include "ewd.h"

double GAUGE_CALL thrust_limit_text_callback(double value) {
    if (thrust_limit_text.text) wsprintfA(thrust_limit_text.text, "90.6");
    return value;
}
