; A little NES demo that a person can steer, hear and save in, and that tests check from outside:
; - Picture: the top half is red on the left and green on the right, the bottom half blue; a white
;   square starts at the centre.
; - Input: the pad moves the square; A raises the tone.
; - Sound: a steady square wave of about 440 Hz on pulse channel 1.
; - Battery save: byte 0 of the cartridge RAM ($6000) counts the boots.

.segment "HEADER"
    .byte "NES", $1A
    .byte 2             ; 32 KiB of program
    .byte 1             ; 8 KiB of tiles
    .byte $12           ; mapper 1, battery-backed RAM
    .byte $00
    .byte 1             ; 8 KiB of RAM
    .res 7, 0

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
OAMADDR   = $2003
PPUSCROLL = $2005
PPUADDR   = $2006
PPUDATA   = $2007
OAMDMA    = $4014
JOYPAD    = $4016

boots     = $6000
shadowOam = $0200

.segment "ZEROPAGE"
frameDone: .res 1
buttons:   .res 1
frames:    .res 1       ; counts the frames, so a test sees the game run on

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    inx
    stx PPUCTRL
    stx PPUMASK
    bit PPUSTATUS
@vblank1:
    bit PPUSTATUS
    bpl @vblank1

    ; Clear the work RAM and hide every sprite.
    lda #0
@clear:
    sta $0000, x
    sta $0100, x
    sta $0300, x
    sta $0400, x
    sta $0500, x
    sta $0600, x
    sta $0700, x
    inx
    bne @clear
    lda #$FF
@hide:
    sta shadowOam, x
    inx
    bne @hide

@vblank2:
    bit PPUSTATUS
    bpl @vblank2

    ; Fresh RAM holds anything: the count starts from 0 unless an earlier boot left its mark.
    lda boots + 1
    cmp #$5A
    beq :+
    lda #0
    sta boots
    lda #$5A
    sta boots + 1
:   inc boots

    ; Palettes: black, red, green, blue for the picture; white for the square.
    lda #$3F
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldx #0
@palette:
    lda palettes, x
    sta PPUDATA
    inx
    cpx #32
    bne @palette

    ; The first name table: 15 rows of 16 red and 16 green tiles, 15 rows of blue, then the
    ; attributes (all palette 0).
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldy #15
@topRow:
    lda #1
    ldx #16
@red:
    sta PPUDATA
    dex
    bne @red
    lda #2
    ldx #16
@green:
    sta PPUDATA
    dex
    bne @green
    dey
    bne @topRow
    ldy #15
@bottomRow:
    lda #3
    ldx #32
@blue:
    sta PPUDATA
    dex
    bne @blue
    dey
    bne @bottomRow
    lda #0
    ldx #64
@attributes:
    sta PPUDATA
    dex
    bne @attributes

    ; The square: sprite 0, tile 4, in the middle.
    lda #116
    sta shadowOam + 0
    lda #4
    sta shadowOam + 1
    lda #0
    sta shadowOam + 2
    lda #124
    sta shadowOam + 3

    ; Pulse 1: half duty, constant full volume, no length counter; period $FD is about 440 Hz.
    lda #$01
    sta $4015
    lda #$BF
    sta $4000
    lda #$08
    sta $4001
    lda #$FD
    sta $4002
    lda #$00
    sta $4003

    lda #0
    sta PPUSCROLL
    sta PPUSCROLL
    lda #$80            ; interrupt at each vertical blank
    sta PPUCTRL
    lda #$1E            ; show the picture and the sprites, also at the left edge
    sta PPUMASK

mainLoop:
    lda frameDone
    beq mainLoop
    lda #0
    sta frameDone
    inc frames

    ; Read the pad: A, B, Select, Start, Up, Down, Left, Right, into buttons from bit 7 down.
    lda #1
    sta JOYPAD
    lda #0
    sta JOYPAD
    ldx #8
@read:
    lda JOYPAD
    lsr a
    rol buttons
    dex
    bne @read

    lda buttons
    and #$08            ; up
    beq :+
    dec shadowOam + 0
:   lda buttons
    and #$04            ; down
    beq :+
    inc shadowOam + 0
:   lda buttons
    and #$02            ; left
    beq :+
    dec shadowOam + 3
:   lda buttons
    and #$01            ; right
    beq :+
    inc shadowOam + 3
:   lda #$FD            ; A raises the tone by an octave
    bit buttons
    bpl :+
    lda #$7E
:   sta $4002
    jmp mainLoop

nmi:
    pha
    lda #0
    sta OAMADDR
    lda #>shadowOam
    sta OAMDMA
    lda #1
    sta frameDone
    pla
irq:
    rti

palettes:
    .byte $0F, $16, $1A, $12, $0F, $16, $1A, $12, $0F, $16, $1A, $12, $0F, $16, $1A, $12
    .byte $0F, $30, $30, $30, $0F, $30, $30, $30, $0F, $30, $30, $30, $0F, $30, $30, $30

.segment "VECTORS"
    .word nmi, reset, irq

.segment "TILES"
    .res 16, 0                              ; 0: empty
    .res 8, $FF
    .res 8, $00                             ; 1: colour 1
    .res 8, $00
    .res 8, $FF                             ; 2: colour 2
    .res 16, $FF                            ; 3: colour 3
    .res 8, $FF
    .res 8, $00                             ; 4: the square, colour 1
