; Logik2: the logic capture tool's image (Intel HEX). Samples the pins of
; port B every 2 us, 1010 times (2.02 ms), into CaptureArea from 0x0400, one
; byte a sample; then copies samples 2..99 to RAM 0x0002..0x0063, where the
; tool plots P[2..99] from. P[1] (RAM 0x0001) is the reset vector's operand and
; shows no sample. The 8051 then parks on a jump to itself.
;
; Cycle-counted on the chip's clock: with CKCON's MOVX stretch at 0, each
; sample is MOVX A,@R1 (2 cycles) + MOVX @DPTR,A (2) + INC DPTR (3) + MUL AB
; (5, as a one-byte pause) = 12 cycles = 2 us at 6 million cycles a second.
; The samples are unrolled, so no loop bookkeeping disturbs the spacing.
; All of it, with the copy, takes about 2.3 ms after the release.
        .module Logik2
        .area   LOGIK2 (ABS,CODE)

; The chip's registers and SFRs (CKCON, DPS, MPAGE, PINSB) and the tool's
; cells (CaptureArea, CaptureAreaLength), from contract/*.h.
        .include "contract.inc"
CAPTURE = CaptureArea
SAMPLES = CaptureAreaLength

        .org    0x0000
        ajmp    entry           ; two bytes: samples go to 0x0002 on
        .org    0x0064          ; past 0x0002..0x0063; interrupt vectors unused
entry:  ljmp    capture

        .ifgt   CaptureArea + CaptureAreaLength - 0x0800
        .error  1               ; the code below would lie in the capture area
        .endif
        .org    0x0800          ; past CaptureArea (0x0400..0x07F1)
capture:
        mov     CKCON,#0x00
        mov     MPAGE,#>PINSB
        mov     r1,#<PINSB
        mov     DPS,#0
        mov     dptr,#CAPTURE
        .rept   SAMPLES
        movx    a,@r1           ; the pins, now
        movx    @dptr,a
        inc     dptr
        mul     ab              ; pause: 12 cycles a sample
        .endm
; Samples 2..99 also where the tool plots them from.
        mov     DPS,#1
        mov     dptr,#0x0002    ; DPTR1: destination
        mov     DPS,#0
        mov     dptr,#CAPTURE+2 ; DPTR0: source
        mov     r7,#98
copy:   movx    a,@dptr
        inc     dptr
        inc     DPS
        movx    @dptr,a
        inc     dptr
        dec     DPS
        djnz    r7,copy
park:   sjmp    park
