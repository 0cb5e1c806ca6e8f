@ Small ARM sequences for the cycle model's own test (model_test.py holds
@ each one's cycles, worked out by hand). Each sequence is a function that
@ first waits for the write buffer to empty, then runs its body between the
@ device watch's marks; each is called twice and the second call is the one
@ judged, its code then in the I-cache. r0 is a 32-byte aligned buffer.
@ A static program of its own: no C library, it leaves through exit.
        .syntax unified
        .arm
        .text

        .macro region_begin
        orr r4, r4, r4
        .endm
        .macro region_end
        orr r6, r6, r6
        .endm
        @ 200 turns of a loop: the write buffer's 8 entries leave meanwhile.
        .macro drain
        mov r12, #200
1:      subs r12, r12, #1
        bne 1b
        .endm

        .global _start
_start:
        @ Loads at a register plus a constant, for the watch to find the
        @ registers (a multiply's time depends on its Rs).
        ldr r0, =calibration
        mov r2, #40
2:      ldr r1, [r0, #8]
        str r1, [r0, #4]
        add r0, r0, #4
        subs r2, r2, #1
        bne 2b

        .macro twice seq, first, second
        ldr r0, =\first
        bl \seq
        ldr r0, =\second
        bl \seq
        .endm
        twice interlock, data_a, data_a
        twice multiplies, data_a, data_a
        twice load_multiple, data_a, data_a
        twice miss, miss_a, miss_b
        twice full_write_buffer, store_a, store_b
        twice store_multiple, store_c, store_d
        twice shift_and_branch, data_a, data_a
        mov r0, #0
        mov r7, #1              @ exit
        swi #0

        .balign 32
interlock:
        drain
        region_begin
        ldr r1, [r0]            @ 1
        add r2, r1, #1          @ 1 + 1: r1 from the load just before
        add r3, r2, #1          @ 1
        ldr r1, [r0, #4]        @ 1
        add r2, r2, #1          @ 1
        add r3, r1, r2          @ 1: the load was two instructions before
        region_end
        mov pc, lr

        .balign 32
multiplies:
        mov r1, #100
        ldr r2, =0x12345678
        drain
        region_begin
        mov r5, #7              @ 1
        mov r8, #0              @ 1
        mul r3, r1, r5          @ Rs = 7, 12 bits or fewer: 1
        add r9, r3, #1          @ 1 + 1: reads the product
        mul r3, r1, r2          @ Rs = 0x12345678, over 24 bits: 3
        mov r9, #1              @ 1
        mla r10, r2, r1, r9     @ Rs = 100: 1
        add r11, r10, r3        @ 1 + 1: reads the product (14 in all)
        smull r9, r10, r1, r8   @ Rs = 0: 1, a long one 1 more: 2
        region_end
        mov pc, lr

        .balign 32
load_multiple:
        drain
        region_begin
        ldmia r0, {r1, r2, r3, r5, r7, r8, r9, r10} @ 8
        add r11, r10, #1        @ 1 + 1: r10, the last loaded
        ldmia r0, {r1}          @ max(1, 2) = 2
        mov r2, r3              @ 1
        region_end
        mov pc, lr

        .balign 32
miss:
        drain
        region_begin
        ldr r1, [r0]            @ 1 + 36: a line never read
        add r2, r1, #1          @ 1 + 1
        ldr r3, [r0, #4]        @ 1: the same line, now in the cache
        region_end
        mov pc, lr

        .balign 32
full_write_buffer:
        drain
        region_begin
        @ Ten stores to ten 16-byte blocks no read brought into the cache:
        @ each takes an entry, and the ninth and tenth find the buffer full.
        str r1, [r0]
        str r1, [r0, #16]
        str r1, [r0, #32]
        str r1, [r0, #48]
        str r1, [r0, #64]
        str r1, [r0, #80]
        str r1, [r0, #96]
        str r1, [r0, #112]
        str r1, [r0, #128]
        str r1, [r0, #144]
        region_end
        mov pc, lr

        .balign 32
store_multiple:
        drain
        region_begin
        stmia r0, {r1, r2, r3, r5, r7, r8, r9, r10} @ 8, two entries of 16 bytes
        region_end
        mov pc, lr

        .balign 32
shift_and_branch:
        mov r3, #2
        drain
        region_begin
        mov r1, r2, lsl r3      @ 1 + 1: a register-controlled shift
        b 3f                    @ 1
        nop
3:      add r5, r5, #0          @ 1 + 2: the branch before was taken
        cmp r5, r5              @ 1
        bne 4f                  @ 1: not taken
        add r5, r5, #1          @ 1
4:      region_end
        mov pc, lr

        .ltorg

        .data
        .balign 32
calibration: .space 256
data_a:  .space 64
miss_a:  .space 64
miss_b:  .space 64
store_a: .space 256
store_b: .space 256
store_c: .space 64
store_d: .space 64
