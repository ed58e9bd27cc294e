/*
 * Builds the expected bytes of console screens from lists of records, so that a test can join them
 * into a transcript and compare it whole. The line break goes in front of each record, not after
 * it, so screens built by shown can be concatenated without separators, and one ends without a
 * break unless its last record is empty. For the interactive case, afterAnswer takes off the first
 * break. Blanks and spelling in the constants are part of the comparison.
 */
#pragma once

// The program's console screens as a redirected output shows them, for tests that
// compare whole transcripts. Inline, so that a test's own constants built from them are
// initialised after them.
#include <initializer_list>
#include <string>
#include <string_view>

namespace zarn::testing {

// Console records as a redirected output shows them: each after a line break, without
// its carriage-control blank.
inline std::string shown(std::initializer_list<std::string_view> records) {
    // An empty record still adds its break: {"", "A"} gives "\r\n\r\nA", a blank line and then the
    // text. An empty list gives an empty string.
    std::string bytes;
    for (const std::string_view record : records) {
        bytes += "\r\n";
        bytes += record;
    }
    return bytes;
}

// The same records right after an answer on an interactive console: the Enter has
// ended the line, so the first record needs no line break of its own.
inline std::string afterAnswer(const std::string& screen) {
    // Expects a screen that starts with "\r\n", as a non-empty result of shown does; a string
    // shorter than two bytes makes substr throw. Only the first break goes: kWrongChoice becomes
    // its bare text, while kMainMenu keeps the break of its second empty record.
    return screen.substr(2);
}

// Starts with tabs and blanks, not a break, so it can stand at the very beginning of a transcript;
// afterAnswer would cut two tabs from it.
inline const std::string kBanner =
    "\t\t\t\t\t\t\t\t\t\t\t                                " +
    shown({
        "    ***********************************************************************",
        "    *  Program:  Zarn Converter                                           *",
        "    *  Verzija:  1.0                                                      *",
        "    *  Avtor:    Ekipa Zarn                                               *",
        "    *  Opis:     Program zmanjsa stevilo barv vhodne slike po metodi      *",
        "    *            Error diffusion z uporabo algoritma Floyd and Steinberg. *",
        "    *  Omejitve: Max. velikost barvne slike je 1210x908 pikslov.          *",
        "    *            Max. velikost sivinske slike je 2100x1575 pikslov.       *",
        "    *            Min. kolicina pomnilnika za pretvorbo ene slike je 16 MB.*",
        "    *                                                                     *",
        "    *  Pravice:  (c) Ekipa Zarn. Vse pravice pridrzane.                   *",
        "    ***********************************************************************",
    });
// The empty last record leaves the screen ending in a break, so a following screen built by shown
// is set off by a blank line.
inline const std::string kMainMenu = shown({
    "",
    "",
    " IZBERI ENO OD NASLEDNJIH MOZNOSTI (Pritisni tipko 1,2 ali 3):",
    "",
    "     1. Pretvorba BARVNE slike formata PPM (oblike ASCII)",
    "     2. Pretvorba SIVINSKE slike formata PGM (oblike ASCII) v crnobelo sliko",
    "     3. IZHOD IZ PROGRAMA",
    "",
});
inline const std::string kPaletteMenu = shown({
    "",
    " Barvno sliko lahko pretvorim v naslednje stevilo barv: [0-vrnitev]",
    "",
    "     1. 2 barvi (black, white)",
    "     2. 5 barv (black, white, cyan, magenta, yellow)",
    "     3. 8 barv (black, white, cyan, magenta, yellow, red, green, blue)",
    "     4. 27 barv",
    "     5. 64 barv",
    "",
});
// Without an empty last record, the next screen starts directly on the line below, unlike after
// the two menus above.
inline const std::string kGrainMenu = shown({
    "",
    " Slika s petimi barvami je lahko: [0-vrnitev, 9-zacetek]",
    "",
    "   1. Bolj zrnata",
    "   2. Manj zrnata",
});
// No empty record in front, so the prompt takes one break, where kColourOutput takes two and shows
// a blank line first.
inline const std::string kColourInput =
    shown({"Podaj ime VHODNE datoteke (napisi tudi koncnico .ppm): [0-vrnitev, 9-zacetek]"});
// Offers 0 but not 9, unlike the other three file name prompts, so they can't stand in for one
// another.
inline const std::string kGreyInput =
    shown({"Podaj ime VHODNE datoteke (napisi tudi koncnico .pgm): [0-vrnitev]"});
inline const std::string kColourOutput =
    shown({"", "Podaj ime IZHODNE datoteke (napisi tudi koncnico .ppm): [0-vrnitev, 9-zacetek]"});
inline const std::string kGreyOutput =
    shown({"", "Podaj ime IZHODNE datoteke (napisi tudi koncnico .pgm): [0-vrnitev, 9-zacetek]"});
inline const std::string kAnotherImage = shown({
    "",
    "Ali zelis pretvoriti se kaksno drugo sliko (D/N)?",
    " !! OPOZORILO !!: Ce imate malo pomnilnika raje pritisnite Ne !!",
});
inline const std::string kMissingInput = shown({
    "",
    "Te datoteke ni v tem imeniku! Ali zelis pretvoriti katero drugo sliko (D/N)?",
    "[9-zacetek]",
});
inline const std::string kExistingOutput =
    shown({"", "Ta datoteka ze obstaja v tem imeniku! [1-ponovni vnos, 2-izhod]"});
// This and kWrongAnswer are single records with one break, so no blank line separates them from
// the text before.
inline const std::string kWrongChoice = shown({"Napacna izbira !"});
inline const std::string kWrongAnswer = shown({"Napacen odgovor !"});
inline const std::string kHeaderFault =
    shown({"", "Datoteka mora v drugi vrstici vsebovati enovrsticni komentar (# ......)!"});
inline const std::string kColourTooLarge =
    shown({"", "Vhodna slika je vecja od 1210x908 pikslov. Zato te slike ne mores pretvoriti!"});
inline const std::string kGreyTooLarge =
    shown({"", "Vhodna slika je vecja od 2100x1575 pikslov. Zato te slike ne mores pretvoriti!"});
// A plain string without a break: a transcript that has it on a line of its own must supply the
// "\r\n" before it.
inline const std::string kFarewell =
    "    ****************************   NASVIDENJE   ***************************";

}  // namespace zarn::testing
