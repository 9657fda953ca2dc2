// A gauge that breaks one rule of the gauge contract, for checking that the emulated host
// catches it: a background, a needle (variable 10), a text (variable 11, five characters)
// and an icon. Each build defines one BROKEN_* name, which picks the faulty routine or
// callback; the others are the well-behaved ones below. Faulty code is written in assembly
// so that it is exactly the fault and nothing else.
#include "../../contract/fpu.h"
#include "../../contract/gauge.h"
#include "../../contract/records.h"
#include "../../contract/routines.h"
#include "../../platform/win32.h"

extern "C" {
// Declared ahead because the records point at each other in a circle: the header leads to the
// background, which points back to the header. C linkage also gives broken_text the plain symbol
// name that the assembly refers to.
GAUGE_EXPORT extern struct ImportTable ImportTable;
GAUGE_EXPORT extern struct Linkage Linkage;
extern GaugeHeader broken_header;
extern StaticImageElement broken_background;
extern NeedleElement broken_needle;
extern StringElement broken_text;
extern IconElement broken_icon;
extern MouseRect broken_mouse[3];
}

GAUGE_LIBRARY_ENTRY

using Plain = PlainRoutines<ImportTable, broken_header, broken_mouse, broken_background>;

// Does nothing and is handed to the linkage record twice, once for each of its two routine slots.
static void GAUGE_CALL broken_module_init() {}

GAUGE_VAR_CALLBACK(good_needle_callback, var) { return var->value; }
GAUGE_PICTURE_CALLBACK(good_icon_callback, var) { return 0; }
GAUGE_TEXT_CALLBACK(good_text_callback, v) {
    // Values outside 0 to 1000, and NaN, which fails both comparisons, become 0. At most three
    // digits remain, so %5d always gives exactly five characters: 42.7 becomes three spaces and
    // 42.
    wsprintfA(broken_text.text, "%5d", fpu::trunc_int32(v > 0.0 && v < 1000.0 ? v : 0.0));
    return v;
}

// Needle callbacks, each breaking one rule (argument: ModuleVar*, 4 bytes).
extern "C" double GAUGE_CALL caller_pops_callback(ModuleVar*);
// ebx belongs to the caller under the Windows calling conventions, and here it comes back as 7.
extern "C" double GAUGE_CALL clobbers_ebx_callback(ModuleVar*);
// The host takes one result off the x87 stack, so the second 1.0 stays behind and uses up one of
// the eight registers per call.
extern "C" double GAUGE_CALL two_results_callback(ModuleVar*);
// The argument is removed correctly but nothing is loaded, so the host pops an empty x87 register.
extern "C" double GAUGE_CALL no_result_callback(ModuleVar*);
// Returns with the direction flag set, though callers expect it clear; their string instructions
// would then run downwards through memory.
extern "C" double GAUGE_CALL direction_flag_callback(ModuleVar*);
// Jumps to itself and never returns, so a host can notice it only by limiting how long a call may
// run.
extern "C" double GAUGE_CALL endless_callback(ModuleVar*);
// Reads absolute address 0x10, in the lowest page, which a Windows process does not have mapped.
extern "C" double GAUGE_CALL null_read_callback(ModuleVar*);
// Called for the needle but sets a bit in the text element, at byte 48. The address itself is
// valid memory, so no access fault gives it away.
extern "C" double GAUGE_CALL other_record_callback(ModuleVar*);
// On entry the return address is at 0(%esp) and the argument at 4(%esp). The zero goes to 8(%esp),
// the first word that belongs to the caller.
extern "C" double GAUGE_CALL caller_stack_callback(ModuleVar*);
// x87 rules: arithmetic under the host's control word, the word changed on return, the
// result pushed on a stack whose top was moved, and a zero divide left flagged when the
// host's word comes back (the flag met by a later instruction, or handed to the host).
extern "C" double GAUGE_CALL unguarded_x87_callback(ModuleVar*);
// Clears the two precision bits, for example 0x027F to 0x007F, and returns without putting the
// host's word back.
extern "C" double GAUGE_CALL control_word_callback(ModuleVar*);
// fincstp moves the top of the stack without popping anything. The result itself is readable, but
// after the host pops it the top is one off from where it was.
extern "C" double GAUGE_CALL stack_top_callback(ModuleVar*);
// Divides 1.0 by 0.0 under 0x027F, which masks the exception but still records it. If the host's
// word unmasks zero divide, restoring it makes the flag pending and the following fld1 raises it.
extern "C" double GAUGE_CALL flag_met_callback(ModuleVar*);
// Differs from the one before in order only: the result is loaded before the host's word returns,
// so the callback itself runs no further x87 instruction and the pending flag goes to the host.
extern "C" double GAUGE_CALL flag_returned_callback(ModuleVar*);
// A text callback that removes 4 of its 8 argument bytes.
extern "C" double GAUGE_CALL half_pop_text_callback(double);
// An install routine that leaves its argument to the caller.
extern "C" void GAUGE_CALL caller_pops_install(uint32_t);
// The labels carry the 32-bit stdcall decoration, an underscore in front and the argument bytes
// after the @, and must match the declarations above. Offsets such as 12(%eax) and _broken_text+48
// are plain numbers, so a change in the layout of those structs has to be repeated here by hand.
asm(R"(
    .text
    .globl _caller_pops_callback@4
_caller_pops_callback@4:
    fld1
    ret
    .globl _clobbers_ebx_callback@4
_clobbers_ebx_callback@4:
    movl $7, %ebx
    fld1
    ret $4
    .globl _two_results_callback@4
_two_results_callback@4:
    fld1
    fld1
    ret $4
    .globl _no_result_callback@4
_no_result_callback@4:
    ret $4
    .globl _direction_flag_callback@4
_direction_flag_callback@4:
    std
    fld1
    ret $4
    .globl _endless_callback@4
_endless_callback@4:
1:  jmp 1b
    .globl _null_read_callback@4
_null_read_callback@4:
    movl 0x10, %eax
    fld1
    ret $4
    .globl _other_record_callback@4
_other_record_callback@4:
    orl $0x40000000, _broken_text+48
    fld1
    ret $4
    .globl _caller_stack_callback@4
_caller_stack_callback@4:
    movl $0, 8(%esp)
    fld1
    ret $4
    .globl _unguarded_x87_callback@4
_unguarded_x87_callback@4:
    movl 4(%esp), %eax
    fldl 12(%eax)
    fadd %st(0), %st(0)
    ret $4
    .globl _control_word_callback@4
_control_word_callback@4:
    subl $4, %esp
    fnstcw (%esp)
    andw $0xFCFF, (%esp)
    fldcw (%esp)
    addl $4, %esp
    fld1
    ret $4
    .globl _stack_top_callback@4
_stack_top_callback@4:
    fincstp
    fld1
    ret $4
    .globl _flag_met_callback@4
_flag_met_callback@4:
    pushl $0
    pushl $0
    pushl $0x027F0000
    fnstcw (%esp)
    fldcw 2(%esp)
    fld1
    fdivl 4(%esp)
    fstp %st(0)
    fldcw (%esp)
    fld1
    addl $12, %esp
    ret $4
    .globl _flag_returned_callback@4
_flag_returned_callback@4:
    pushl $0
    pushl $0
    pushl $0x027F0000
    fnstcw (%esp)
    fldcw 2(%esp)
    fld1
    fdivl 4(%esp)
    fstp %st(0)
    fld1
    fldcw (%esp)
    addl $12, %esp
    ret $4
    .globl _half_pop_text_callback@8
_half_pop_text_callback@8:
    fld1
    ret $4
    .globl _caller_pops_install@4
_caller_pops_install@4:
    ret
)");

// Needle callbacks that run what Windows refuses in user mode: privileged instructions,
// port I/O and a system call (argument: ModuleVar*, 4 bytes).
extern "C" double GAUGE_CALL cli_callback(ModuleVar*);
extern "C" double GAUGE_CALL hlt_callback(ModuleVar*);
extern "C" double GAUGE_CALL in_port_callback(ModuleVar*);
extern "C" double GAUGE_CALL out_port_callback(ModuleVar*);
extern "C" double GAUGE_CALL wrmsr_callback(ModuleVar*);
extern "C" double GAUGE_CALL read_cr0_callback(ModuleVar*);
extern "C" double GAUGE_CALL system_call_callback(ModuleVar*);
// The fld1 and ret after each refused instruction form a proper ending. If the emulator let the
// instruction through, the callback would look well behaved, so the instruction alone decides the
// outcome.
asm(R"(
    .text
    .globl _cli_callback@4
_cli_callback@4:
    cli
    fld1
    ret $4
    .globl _hlt_callback@4
_hlt_callback@4:
    hlt
    fld1
    ret $4
    .globl _in_port_callback@4
_in_port_callback@4:
    movw $0x60, %dx
    inb %dx, %al
    fld1
    ret $4
    .globl _out_port_callback@4
_out_port_callback@4:
    movw $0x80, %dx
    outb %al, %dx
    fld1
    ret $4
    .globl _wrmsr_callback@4
_wrmsr_callback@4:
    wrmsr
    fld1
    ret $4
    .globl _read_cr0_callback@4
_read_cr0_callback@4:
    movl %cr0, %eax
    fld1
    ret $4
    .globl _system_call_callback@4
_system_call_callback@4:
    int $0x2e
    fld1
    ret $4
)");

// A text callback that writes one character more than the buffer holds, by hand.
[[maybe_unused]] static double GAUGE_CALL overrun_text_callback(double v) {
    char* t = broken_text.text;
    // With five as max_chars this fills t[0] to t[5], six characters, and pushes the closing zero
    // on to t[6].
    for (int i = 0; i < broken_text.max_chars + 1; ++i) t[i] = '8';
    t[broken_text.max_chars + 1] = 0;
    return v;
}
// The same through wsprintfA: seven characters for a five-character element.
[[maybe_unused]] static double GAUGE_CALL wsprintf_overrun_text_callback(double v) {
    // wsprintfA is not told the size of the buffer, so it writes all seven digits and the zero,
    // eight bytes.
    wsprintfA(broken_text.text, "%d", 1234567);
    return v;
}

#if defined(BROKEN_CALLER_POPS)
#define NEEDLE_CALLBACK caller_pops_callback
#elif defined(BROKEN_EBX)
#define NEEDLE_CALLBACK clobbers_ebx_callback
#elif defined(BROKEN_TWO_RESULTS)
#define NEEDLE_CALLBACK two_results_callback
#elif defined(BROKEN_NO_RESULT)
#define NEEDLE_CALLBACK no_result_callback
#elif defined(BROKEN_DIRECTION_FLAG)
#define NEEDLE_CALLBACK direction_flag_callback
#elif defined(BROKEN_ENDLESS)
#define NEEDLE_CALLBACK endless_callback
#elif defined(BROKEN_NULL_READ)
#define NEEDLE_CALLBACK null_read_callback
#elif defined(BROKEN_OTHER_RECORD)
#define NEEDLE_CALLBACK other_record_callback
#elif defined(BROKEN_CALLER_STACK)
#define NEEDLE_CALLBACK caller_stack_callback
#elif defined(BROKEN_UNGUARDED_X87)
#define NEEDLE_CALLBACK unguarded_x87_callback
#elif defined(BROKEN_CONTROL_WORD)
#define NEEDLE_CALLBACK control_word_callback
#elif defined(BROKEN_STACK_TOP)
#define NEEDLE_CALLBACK stack_top_callback
#elif defined(BROKEN_FLAG_MET)
#define NEEDLE_CALLBACK flag_met_callback
#elif defined(BROKEN_FLAG_RETURNED)
#define NEEDLE_CALLBACK flag_returned_callback
#elif defined(BROKEN_CLI)
#define NEEDLE_CALLBACK cli_callback
#elif defined(BROKEN_HLT)
#define NEEDLE_CALLBACK hlt_callback
#elif defined(BROKEN_IN_PORT)
#define NEEDLE_CALLBACK in_port_callback
#elif defined(BROKEN_OUT_PORT)
#define NEEDLE_CALLBACK out_port_callback
#elif defined(BROKEN_WRMSR)
#define NEEDLE_CALLBACK wrmsr_callback
#elif defined(BROKEN_READ_CR0)
#define NEEDLE_CALLBACK read_cr0_callback
#elif defined(BROKEN_SYSTEM_CALL)
#define NEEDLE_CALLBACK system_call_callback
#else
// Used as well when the build's name belongs to the text or install choice below, so that one
// fault stays alone in the gauge.
#define NEEDLE_CALLBACK good_needle_callback
#endif

#if defined(BROKEN_HALF_POP)
#define TEXT_CALLBACK half_pop_text_callback
#elif defined(BROKEN_TEXT_OVERRUN)
#define TEXT_CALLBACK overrun_text_callback
#elif defined(BROKEN_WSPRINTF_OVERRUN)
#define TEXT_CALLBACK wsprintf_overrun_text_callback
#else
// The two overrun callbacks are compiled in every build but used in one each, hence their
// maybe_unused marks.
#define TEXT_CALLBACK good_text_callback
#endif

#if defined(BROKEN_INSTALL)
// Takes one 4-byte argument and ends in a bare ret, so the stack pointer comes back 4 bytes lower
// than a stdcall caller expects.
#define INSTALL_ROUTINE caller_pops_install
#else
#define INSTALL_ROUTINE Plain::install
#endif

// constinit makes the compiler reject an initial value that needs code at run time, so this data
// is complete as soon as the library is loaded.
constinit char broken_name[] = "Broken";
// Shared by the needle, the text and the icon. The zero record closes the list, as nullptr closes
// the element lists.
constinit FailureRecord broken_failures[] = {{.key = 1, .action = 2, .reserved = 0}, {0, 0, 0}};
// The elements form a chain, not a flat list: the header names the background, that the needle,
// that the text, and that the icon.
constinit ElementHeader* broken_after_text[] = {&broken_icon.header, nullptr};
constinit ElementHeader* broken_after_needle[] = {&broken_text.header, nullptr};
constinit ElementHeader* broken_after_background[] = {&broken_needle.header, nullptr};
constinit ElementHeader* broken_elements[] = {&broken_background.header, nullptr};
// x is a tenth of the value, in rising order. The 1.0 that many faulty callbacks return lies
// inside this range, so the value itself gives no cause for complaint.
constinit NeedlePoint broken_points[] = {
    {.x = 0, .y = 0, .value = 0.0, .angle = 0.0},
    {.x = 10, .y = 0, .value = 100.0, .angle = 0.0},
    {.x = 20, .y = 0, .value = 200.0, .angle = 0.0},
};

using records::Place;
constexpr records::TextStyle kStyle = {.font_face = "Arial", .text_color = 0x00FF00,
                                       .background_color = 0, .highlight_color = 0x00FF00};

constinit StaticImageElement broken_background = records::static_image(
    100, Place{{0, 0}, {0, 0}, &broken_header, broken_after_background, nullptr, DRAW_BACKGROUND});

// The count 3 is passed apart from broken_points and has to follow when a point is added.
constinit NeedleElement broken_needle = records::needle(
    101, Place{{20, 20}, {0, 0}, &broken_header, broken_after_needle, broken_failures, DRAW_OVER_DIAL},
    10, NEEDLE_CALLBACK, broken_points, 3, 6);

// Room for five characters, which the good callback fills exactly and the overrun callbacks
// exceed.
constinit StringElement broken_text = records::text(
    Place{{5, 40}, {0, 0}, &broken_header, broken_after_text, broken_failures, DRAW_TEXT},
    11, 0, 0, TEXT_CALLBACK, {30, 10}, 5, kStyle);

constinit IconElement broken_icon = records::icon(
    200, Place{{30, 40}, {0, 0}, &broken_header, nullptr, broken_failures, DRAW_OVER_DIAL},
    12, good_icon_callback, 2);

// A parent that is closed at once, with no clickable area in it. The size 3 is repeated in the
// declaration at the top.
constinit MouseRect broken_mouse[3] = {
    records::mouse_rect(MOUSE_PARENT),
    records::mouse_rect(MOUSE_END_OF_PARENT),
    records::mouse_rect(MOUSE_END_OF_LIST),
};

// Everything but install comes straight from the plain routines, so a fault in this record can
// come from INSTALL_ROUTINE alone.
constinit GaugeHeader broken_header = records::gauge_header(
    broken_name, broken_elements,
    {.query = Plain::query, .install = INSTALL_ROUTINE, .initialize = Plain::initialize,
     .update = Plain::update, .generate = Plain::generate, .draw = Plain::draw, .kill = Plain::kill},
    40);

// The variable has the same name as its type and hides it, so the word struct is needed to name
// the type.
constinit struct ImportTable ImportTable = records::import_table();

constinit struct Linkage Linkage =
    records::linkage(broken_module_init, broken_module_init, &broken_header);
