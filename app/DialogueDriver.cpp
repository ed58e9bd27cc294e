/*
 * Leads the user through conversions as a state machine: run() shows one screen at a time, and a
 * screen writes its records, reads an answer into answers_ and returns the screen that follows. An
 * input prompt ends in prepare(), which builds request_ from the stored answers and has run_ open
 * the file; an output prompt ends in takeOutputName(), which completes or abandons that same
 * request. The input stays open between those two steps, so a way out of an output prompt must go
 * through run_.complete() or run_.abandon().
 */
#include "app/DialogueDriver.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace zarn {

namespace {

// The banner's frame: every line but the first is 75 characters, so the right-hand
// asterisks stand in one column.
constexpr std::size_t kBannerWidth = 75;
// The size limits quoted here are only text: run_ does the checking, so a changed limit has to be
// edited here and in the messages of prepare() as well.
constexpr std::string_view kBanner[] = {
    "\t\t\t\t\t\t\t\t\t\t\t                                ",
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
};

constexpr bool framed(std::string_view line) {
    return line.size() == kBannerWidth && line.starts_with("    *") && line.ends_with('*');
}
// The first record holds only tabs and blanks, so the check begins at the second. A framed line
// edited to 74 or 76 characters no longer compiles.
static_assert(std::all_of(std::begin(kBanner) + 1, std::end(kBanner), framed));

constexpr std::string_view kFarewell =
    "    ****************************   NASVIDENJE   ***************************";
static_assert(kFarewell.size() == kBannerWidth);

constexpr std::string_view kWrongChoice = "Napacna izbira !";
constexpr std::string_view kWrongAnswer = "Napacen odgovor !";

template <std::size_t N>
bool isOneOf(const FixedText<N>& answer, std::initializer_list<std::string_view> accepted) {
    return std::any_of(accepted.begin(), accepted.end(),
                       [&](std::string_view literal) { return answer == literal; });
}

// The menu number is not the colour count: "2" gives Palette5 and "5" gives Palette64. "1" has no
// line of its own because it shares Palette2 with whatever is left, such as the unanswered menu of
// a user who went straight to a grey image.
Palette paletteOf(const FixedText<2>& choice) {
    if (choice == "2") return Palette::Palette5;
    if (choice == "3") return Palette::Palette8;
    if (choice == "4") return Palette::Palette27;
    if (choice == "5") return Palette::Palette64;
    return Palette::Palette2;
}

// Only "2" is told apart; "1" and a submenu not yet visited both give MoreGrainy, which matters
// for Palette5 alone.
Grain grainOf(const FixedText<2>& choice) {
    return choice == "2" ? Grain::LessGrainy : Grain::MoreGrainy;
}

}  // namespace

// Screens return their successor instead of calling it, so the stack does not grow with the number
// of images or wrong answers. stop() must not return, since run() is declared noreturn.
void DialogueDriver::run() {
    writeBanner();
    Screen screen = Screen::MainMenu;
    while (screen != Screen::Farewell) screen = show(screen);
    io_.stop(kFarewell);
}

void DialogueDriver::writeBanner() {
    for (const std::string_view line : kBanner) writeList(line);
}

void DialogueDriver::writeList(std::string_view text) {
    io_.writer.beginWrite(io_.console);
    io_.writer.writeText(text);
    io_.writer.endWrite();
}

// The width in the format belongs to the text: a Fortran A field wider than its text pads on the
// left, and a narrower one cuts the text off. A26 with the 25 characters of the main menu's exit
// line puts one blank in front, so a reworded text needs its width counted again.
void DialogueDriver::writeFormatted(std::string_view format, std::string_view text) {
    io_.writer.beginWrite(io_.console, format);
    io_.writer.writeText(text);
    io_.writer.endWrite();
}

// A console answer catches nothing: end of input or an unreadable line ends the program
// with its report, so the results need no look.
template <std::size_t N>
void DialogueDriver::ask(FixedText<N>& answer) {
    io_.reader.beginRead(io_.consoleSource, false, false);
    (void)io_.reader.readText(answer.span());
    (void)io_.reader.endRead();
}

// There is no default label, so a compiler with switch warnings on can point out a Screen added
// without a case. run() leaves its loop before it would pass Farewell in.
DialogueDriver::Screen DialogueDriver::show(Screen screen) {
    switch (screen) {
        case Screen::MainMenu:
            return mainMenu();
        case Screen::PaletteMenu:
            return paletteMenu();
        case Screen::GrainMenu:
            return grainMenu();
        case Screen::ColourInputPrompt:
            return colourInputPrompt();
        case Screen::GreyInputPrompt:
            return greyInputPrompt();
        case Screen::ColourOutputPrompt:
            return colourOutputPrompt();
        case Screen::GreyOutputPrompt:
            return greyOutputPrompt();
        case Screen::AnotherImageQuestion:
            return anotherImageQuestion();
        case Screen::MissingInputDialog:
            return missingInputDialog();
        case Screen::ExistingOutputDialog:
            return existingOutputDialog();
        case Screen::Farewell:
            break;
    }
    return Screen::Farewell;
}

// On the menus, questions and dialogs a wrong answer is caught before the accepted ones
// are told apart, and the screen is shown again from its first record.

DialogueDriver::Screen DialogueDriver::mainMenu() {
    writeFormatted("(/,/,A63,/)", "IZBERI ENO OD NASLEDNJIH MOZNOSTI (Pritisni tipko 1,2 ali 3):");
    writeList("     1. Pretvorba BARVNE slike formata PPM (oblike ASCII)");
    writeList("     2. Pretvorba SIVINSKE slike formata PGM (oblike ASCII) v crnobelo sliko");
    writeFormatted("(A26,/)", "     3. IZHOD IZ PROGRAMA");
    // A reference, not a copy: the tests below must see what ask() stores after this line.
    const FixedText<2>& choice = answers_.menuChoice;
    ask(answers_.menuChoice);
    if (!isOneOf(choice, {"1", "2", "3"})) return wrongChoice(Screen::MainMenu);
    if (choice == "1") return Screen::PaletteMenu;
    if (choice == "2") return Screen::GreyInputPrompt;
    return Screen::Farewell;
}

DialogueDriver::Screen DialogueDriver::paletteMenu() {
    writeFormatted("(/,A68,/)",
                   " Barvno sliko lahko pretvorim v naslednje stevilo barv: [0-vrnitev]");
    writeList("     1. 2 barvi (black, white)");
    writeList("     2. 5 barv (black, white, cyan, magenta, yellow)");
    writeList("     3. 8 barv (black, white, cyan, magenta, yellow, red, green, blue)");
    writeList("     4. 27 barv");
    writeFormatted("(A16,/)", "     5. 64 barv");
    const FixedText<2>& choice = answers_.paletteChoice;
    ask(answers_.paletteChoice);
    if (!isOneOf(choice, {"1", "2", "3", "4", "5", "0"})) return wrongChoice(Screen::PaletteMenu);
    // Only the five-colour palette, "2", has a second question; the others go straight to the
    // input name. The choice stays in answers_ until prepare() translates it.
    if (isOneOf(choice, {"1", "3", "4", "5"})) return Screen::ColourInputPrompt;
    if (choice == "2") return Screen::GrainMenu;
    return Screen::MainMenu;
}

DialogueDriver::Screen DialogueDriver::grainMenu() {
    writeFormatted("(/,A57,/)", " Slika s petimi barvami je lahko: [0-vrnitev, 9-zacetek]");
    writeList("   1. Bolj zrnata");
    writeList("   2. Manj zrnata");
    const FixedText<2>& choice = answers_.grainChoice;
    ask(answers_.grainChoice);
    if (!isOneOf(choice, {"1", "2", "0", "9"})) return wrongChoice(Screen::GrainMenu);
    if (isOneOf(choice, {"1", "2"})) return Screen::ColourInputPrompt;
    if (choice == "0") return Screen::PaletteMenu;
    return Screen::MainMenu;
}

// The name prompts have no wrong answers: "0" and "9" navigate, everything else names
// a file, "00" and "0.ppm" included.

DialogueDriver::Screen DialogueDriver::colourInputPrompt() {
    writeList("Podaj ime VHODNE datoteke (napisi tudi koncnico .ppm): [0-vrnitev, 9-zacetek]");
    ask(answers_.inputName);
    if (answers_.inputName == "0") {
        // Back to the menu the palette came from: five colours went through the submenu.
        return answers_.paletteChoice == "2" ? Screen::GrainMenu : Screen::PaletteMenu;
    }
    if (answers_.inputName == "9") return Screen::MainMenu;
    return prepare(ImageKind::Colour);
}

DialogueDriver::Screen DialogueDriver::greyInputPrompt() {
    writeList("Podaj ime VHODNE datoteke (napisi tudi koncnico .pgm): [0-vrnitev]");
    ask(answers_.inputName);
    if (answers_.inputName == "0") return Screen::MainMenu;
    // This prompt offers no "9": a file may be called so.
    return prepare(ImageKind::Grey);
}

DialogueDriver::Screen DialogueDriver::colourOutputPrompt() {
    writeFormatted(
        "(/,A79)",
        "Podaj ime IZHODNE datoteke (napisi tudi koncnico .ppm): [0-vrnitev, 9-zacetek]");
    // The input is already open at this point. The screen fixes the kind, so takeOutputName() can
    // go back to the matching input prompt on "0".
    ask(answers_.outputName);
    return takeOutputName(ImageKind::Colour);
}

DialogueDriver::Screen DialogueDriver::greyOutputPrompt() {
    writeFormatted(
        "(/,A79)",
        "Podaj ime IZHODNE datoteke (napisi tudi koncnico .pgm): [0-vrnitev, 9-zacetek]");
    ask(answers_.outputName);
    return takeOutputName(ImageKind::Grey);
}

DialogueDriver::Screen DialogueDriver::anotherImageQuestion() {
    writeFormatted("(/,A50)", "Ali zelis pretvoriti se kaksno drugo sliko (D/N)?");
    writeList(" !! OPOZORILO !!: Ce imate malo pomnilnika raje pritisnite Ne !!");
    const FixedText<3>& answer = answers_.againAnswer;
    ask(answers_.againAnswer);
    if (!isOneOf(answer, {"da", "d", "ne", "n"})) return wrongAnswer(Screen::AnotherImageQuestion);
    // Yes starts over at the main menu, where the kind is asked again; in the missing-input
    // dialog, yes goes back to the input prompt and keeps the earlier choices.
    if (isOneOf(answer, {"da", "d"})) return Screen::MainMenu;
    return Screen::Farewell;
}

DialogueDriver::Screen DialogueDriver::missingInputDialog() {
    writeFormatted("(/,A77)",
                   "Te datoteke ni v tem imeniku! Ali zelis pretvoriti katero drugo sliko (D/N)?");
    writeList("[9-zacetek]");
    const FixedText<3>& answer = answers_.missingAnswer;
    ask(answers_.missingAnswer);
    if (!isOneOf(answer, {"da", "d", "ne", "n", "9"})) {
        return wrongAnswer(Screen::MissingInputDialog);
    }
    if (isOneOf(answer, {"da", "d"})) return inputPromptOfChoice();
    if (answer == "9") return Screen::MainMenu;
    return Screen::Farewell;
}

DialogueDriver::Screen DialogueDriver::existingOutputDialog() {
    writeFormatted("(/,A64)", "Ta datoteka ze obstaja v tem imeniku! [1-ponovni vnos, 2-izhod]");
    const FixedText<2>& answer = answers_.existsAnswer;
    ask(answers_.existsAnswer);
    if (!isOneOf(answer, {"1", "2"})) return wrongChoice(Screen::ExistingOutputDialog);
    // "1" names the input again: it is opened and read afresh, not kept from before.
    if (answer == "1") return inputPromptOfChoice();
    return Screen::Farewell;
}

DialogueDriver::Screen DialogueDriver::prepare(ImageKind kind) {
    // A fresh request drops the previous outputName; the other fields are set just below. Palette
    // and grain may be left from an earlier image, and selectQuantizer ignores those that do not
    // apply to this one.
    request_ = ConversionRequest{};
    request_.kind = kind;
    request_.palette = paletteOf(answers_.paletteChoice);
    request_.grain = grainOf(answers_.grainChoice);
    request_.inputName = answers_.inputName;
    switch (run_.prepare(request_)) {
        case ConversionOutcome::InputReady:
            return kind == ImageKind::Colour ? Screen::ColourOutputPrompt
                                             : Screen::GreyOutputPrompt;
        // After this and the next two outcomes run_ holds no open input, so no abandon() is due.
        case ConversionOutcome::InputMissing:
            return Screen::MissingInputDialog;
        case ConversionOutcome::HeaderFault:
            writeFormatted(
                "(/,A73)",
                "Datoteka mora v drugi vrstici vsebovati enovrsticni komentar (# ......)!");
            return Screen::AnotherImageQuestion;
        case ConversionOutcome::TooLarge:
            if (kind == ImageKind::Colour) {
                writeFormatted("(/,A78)",
                               "Vhodna slika je vecja od 1210x908 pikslov. Zato te slike ne mores "
                               "pretvoriti!");
            } else {
                writeFormatted("(/,A79)",
                               "Vhodna slika je vecja od 2100x1575 pikslov. Zato te slike ne "
                               "mores pretvoriti!");
            }
            return Screen::AnotherImageQuestion;
        case ConversionOutcome::OutputExists:
        case ConversionOutcome::Converted:
            break;  // outcomes of the second step only
    }
    return Screen::AnotherImageQuestion;
}

DialogueDriver::Screen DialogueDriver::takeOutputName(ImageKind kind) {
    if (answers_.outputName == "0") {
        // prepare() left the input open for this prompt; without abandon() it would still be open
        // when the next name is tried.
        run_.abandon();
        return kind == ImageKind::Colour ? Screen::ColourInputPrompt : Screen::GreyInputPrompt;
    }
    if (answers_.outputName == "9") {
        run_.abandon();
        return Screen::MainMenu;
    }
    request_.outputName = answers_.outputName;
    // Both outcomes of complete() come back with the input already closed. That is why the
    // existing-output dialog leads to the input prompt and not to another output name.
    switch (run_.complete(request_)) {
        case ConversionOutcome::OutputExists:
            return Screen::ExistingOutputDialog;
        case ConversionOutcome::Converted:
        case ConversionOutcome::InputReady:
        case ConversionOutcome::InputMissing:
        case ConversionOutcome::HeaderFault:
        case ConversionOutcome::TooLarge:
            break;
    }
    // A finished conversion goes straight to the question, with no message of its own.
    return Screen::AnotherImageQuestion;
}

// The dialogs that call this are reached only by way of an input prompt, which follows "1" or "2"
// at the main menu. menuChoice still holds that answer, so anything but "1" means grey.
DialogueDriver::Screen DialogueDriver::inputPromptOfChoice() const {
    return answers_.menuChoice == "1" ? Screen::ColourInputPrompt : Screen::GreyInputPrompt;
}

// The refused answer stays in its variable until the next read replaces it. After "7" at the main
// menu, a line that stores nothing is refused again, because "7" is still there.
DialogueDriver::Screen DialogueDriver::wrongChoice(Screen again) {
    writeList(kWrongChoice);
    return again;
}

DialogueDriver::Screen DialogueDriver::wrongAnswer(Screen again) {
    writeList(kWrongAnswer);
    return again;
}

}  // namespace zarn
