// Which received names get the program-file warning.
#include "receive/program_names.h"

#include <gtest/gtest.h>

#include <string>

TEST(ProgramNames, WhatWindowsRunsWhenOpenedIsAProgram) {
  struct Case {
    std::string name;
    bool executable;
  };
  const Case cases[] = {
      {"Setup.EXE", true},
      {"x.PS1", true},
      {"archive.tar.sh", true},
      {"run.sh", true},
      {"a/b/tool.msi", true},
      {"x.MS\xc4\xb0", true},  // the dotted capital I lower-cases to i
      {"lib.dll", true},
      {".exe", true},
      // Shortcuts run what they point at.
      {"invoice.lnk", true},
      {"Site.URL", true},
      {"x.scr", true},
      {"x.vbs", true},
      {"x.hta", true},
      // Each of these runs code when opened and once waited without the warning; Explorer never
      // shows .pif, so the first looks like a PDF there.
      {"invoice.pdf.pif", true},
      {"display.cpl", true},
      {"Explorer.scf", true},
      {"job.wsf", true},
      {"settings.wsh", true},
      {"script.vbe", true},
      {"script.jse", true},
      {"console.msc", true},
      {"patch.MSP", true},
      {"manual.chm", true},
      {"Tool.appref-ms", true},
      {"Tool.application", true},
      {"addin.xll", true},
      {"setup.inf", true},
      {"Open.settingcontent-ms", true},
      {"app.msixbundle", true},
      // Look-alikes that are not programs.
      {"photo.jpg", false},
      {"exe", false},
      {"lnk", false},
      {"notes.js.txt", false},
      {"a.url.txt", false},
      {"folder.exe/readme", false},
      {"folder.exe\\readme", false},
      {"a.exe.", false},
      {"pif.pdf", false},
      {"x.ms", false},     // the end of ".search-ms", not an extension of the list
      {"x.s", false},      // a piece of ".ps1" and the rest
      {"x.msix1", false},  // longer than the extension it begins with
      {"song.mp3", false},
      {"report.docx", false},
      {"data.tmp", false},  // temporary data, never run
      {"mail.pst", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vq::isExecutableName(c.name), c.executable) << c.name;
}
