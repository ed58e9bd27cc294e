#pragma once

#include <cstddef>
#include <string_view>

#include "app/ConversionRequest.h"
#include "recordio/FixedText.h"
#include "recordio/RecordIo.h"

namespace zarn {

// The program's conversation with the user: the banner, ten screens, their answers
// and the farewell. It never returns: the program ends by the farewell stop or a
// fault report, both of which unwind to the entry as ProgramExit.
class DialogueDriver {
  public:
    DialogueDriver(RecordIo& io, ConversionRun& run) : io_(io), run_(run) {}

    [[noreturn]] void run();

    // The answer variables. Each screen stores its answer in its own variable, and the
    // value stays there across screens and conversions: an answer line that stores
    // nothing (a lone comma) leaves the screen acting on what was typed there before.
    // They hold zero bytes until first assigned, which equal no accepted answer.
    struct Answers {
        FixedText<2> menuChoice;     // main menu: "1" colour, "2" grey, "3" leave
        FixedText<2> paletteChoice;  // palette menu: "1" to "5", "0" back
        FixedText<2> grainChoice;    // five-colour submenu: "1", "2", "0" back, "9" start
        FixedText<40> inputName;     // both input prompts
        FixedText<40> outputName;    // both output prompts
        FixedText<3> againAnswer;    // another image?
        FixedText<3> missingAnswer;  // the input is missing: another one?
        FixedText<2> existsAnswer;   // the output exists: "1" again, "2" leave
    };
    const Answers& answers() const { return answers_; }

  private:
    enum class Screen {
        MainMenu,
        PaletteMenu,
        GrainMenu,
        ColourInputPrompt,
        GreyInputPrompt,
        ColourOutputPrompt,
        GreyOutputPrompt,
        AnotherImageQuestion,
        MissingInputDialog,
        ExistingOutputDialog,
        Farewell,
    };

    void writeBanner();

    // One visit of a screen: its records, its answer, and the screen that follows.
    Screen show(Screen screen);
    Screen mainMenu();
    Screen paletteMenu();
    Screen grainMenu();
    Screen colourInputPrompt();
    Screen greyInputPrompt();
    Screen colourOutputPrompt();
    Screen greyOutputPrompt();
    Screen anotherImageQuestion();
    Screen missingInputDialog();
    Screen existingOutputDialog();

    // The first step of a conversion of `kind`, and the screen its outcome leads to.
    Screen prepare(ImageKind kind);
    // What an output prompt does with the name just read.
    Screen takeOutputName(ImageKind kind);
    // The input prompt of the kind chosen at the main menu.
    Screen inputPromptOfChoice() const;

    Screen wrongChoice(Screen again);
    Screen wrongAnswer(Screen again);

    void writeList(std::string_view text);
    void writeFormatted(std::string_view format, std::string_view text);
    template <std::size_t N>
    void ask(FixedText<N>& answer);

    RecordIo& io_;
    ConversionRun& run_;
    Answers answers_;
    ConversionRequest request_;  // the conversion in progress, between its two steps
};

}  // namespace zarn
