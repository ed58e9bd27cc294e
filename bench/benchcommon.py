"""What the end-to-end comparisons share: the 8-colour map the peers reduce to, and the
closing list of targets missed."""


def write_eight_colour_map(path):
    """The eight corners of the colour cube, the palette of zarn's 8-colour choice, as a
    plain PPM that pnmremap and GraphicsMagick's -map both take."""
    with open(path, "w") as palette:
        palette.write("P3\n8 1\n255\n")
        palette.write(" ".join(f"{r} {g} {b}" for r in (0, 255) for g in (0, 255)
                               for b in (0, 255)) + "\n")


def report_targets(missed, met=()):
    """Prints the targets met, when given, and those missed; returns the exit code."""
    print()
    if met:
        print("targets met:")
        for line in met:
            print("  " + line)
    if missed:
        print("targets missed:")
        for line in missed:
            print("  " + line)
        return 1
    print("all targets met")
    return 0
