#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

/** A stand-in `zenity`, first on PATH while it lives. On Linux JUCE's native file chooser runs
    zenity as a child process and reads the chosen path from its output; this one records how it was
    called and answers when the test writes an answer for its process ID. JUCE decides once per
    process whether zenity exists, so it must be in place before the first chooser opens. */
class FakeDialog
{
public:
    explicit FakeDialog (const juce::File& folderToUse) : folder (folderToUse)
    {
        bin.createDirectory();
        const auto script = bin.getChildFile ("zenity");
        script.replaceWithText ("#!/bin/sh\n"
                                "dir=\"$QUELMIRA_DIALOG_DIR\"\n"
                                "printf '%s\\n' \"$@\" > \"$dir/started-$$.tmp\" && mv \"$dir/started-$$.tmp\" \"$dir/started-$$\"\n"
                                "while [ ! -e \"$dir/answer-$$\" ]; do sleep 0.02; done\n"
                                "answer=$(cat \"$dir/answer-$$\")\n"
                                "[ -n \"$answer\" ] || exit 1\n"
                                "printf '%s\\n' \"$answer\"\n",
                                false, false, "\n");
        script.setExecutePermission (true);

        setenv ("QUELMIRA_DIALOG_DIR", folder.getFullPathName().toRawUTF8(), 1);
        setenv ("PATH", (bin.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
    }

    ~FakeDialog()
    {
        setenv ("PATH", previousPath.toRawUTF8(), 1);
        unsetenv ("QUELMIRA_DIALOG_DIR");
    }

    /** One file per dialog started so far, holding its arguments one per line. */
    juce::Array<juce::File> started() const
    {
        return folder.findChildFiles (juce::File::findFiles, false, "started-*[0-9]");
    }

    /** The first dialog not returned before, or an invalid file if none has started. */
    juce::File nextStarted()
    {
        for (const auto& f : started())
            if (! seen.contains (f))
            {
                seen.add (f);
                return f;
            }

        return {};
    }

    /** Makes that dialog print the path (or, for an empty one, exit as cancelled). */
    bool answer (const juce::File& startedFile, const juce::String& path) const
    {
        return folder.getChildFile ("answer-" + pidOf (startedFile)).replaceWithText (path);
    }

    static bool isRunning (const juce::File& startedFile)
    {
        const auto status = juce::File ("/proc/" + pidOf (startedFile) + "/stat").loadFileAsString();
        return status.isNotEmpty() && status.fromFirstOccurrenceOf (") ", false, false)[0] != 'Z';
    }

private:
    static juce::String pidOf (const juce::File& startedFile)
    {
        return startedFile.getFileName().fromFirstOccurrenceOf ("started-", false, false);
    }

    const juce::File folder;
    const juce::File bin = folder.getChildFile ("bin");
    const juce::String previousPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    juce::Array<juce::File> seen;
};
