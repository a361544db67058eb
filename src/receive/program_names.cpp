#include "receive/program_names.h"

#include <string>

#include "base/unicode.h"

namespace vq {

namespace {

// What Windows itself treats as dangerous to open from the network:
// - the Attachment Manager's high-risk types (the types Windows warns about or blocks for a file
//   marked as downloaded): programs and installers, scripts and their hosts (batch, Windows
//   Script Host, PowerShell, Monad), shortcuts that run what they name (.lnk, .pif, .scf, .url,
//   .website, .xnk), Control Panel items, consoles (.msc), compiled help (.chm, .hlp), Access
//   databases and shortcuts that run macros, certificates that install trust, and setup files;
//   less .tmp and .pst, which hold data and run nothing;
// - the types Windows added to that list since: ClickOnce (.application, .appref-ms, .xbap),
//   app packages and their installer (.appx, .appxbundle, .msix, .msixbundle, .appinstaller),
//   troubleshooting packs (.diagcab, .diagcfg, .diagpkg), search and library descriptions,
//   settings shortcuts, themes and provisioning packages;
// - beside them what runs through a program that Windows users commonly have: Java archives,
//   libraries loaded by name, Excel add-ins (.xll: a library Excel loads at once) and shell scripts.
// A name that ends in one of them runs code however harmless its first extension looks:
// "invoice.pdf.pif" is shown by Explorer as "invoice.pdf" (it never shows .pif, .lnk or .url).
// Written as Windows writes such a list in its policies: each extension followed by ";".
constexpr std::string_view kProgramExtensions =
    ".ade;.adp;.app;.appinstaller;.application;.appref-ms;.appx;.appxbundle;.asp;.bas;.bat;.cer;.chm;"
    ".cmd;.com;.cpl;.crt;.csh;.der;.diagcab;.diagcfg;.diagpkg;.dll;.exe;.fxp;.gadget;.hlp;.hpj;.hta;"
    ".inf;.ins;.isp;.its;.jar;.js;.jse;.ksh;.library-ms;.lnk;.mad;.maf;.mag;.mam;.maq;.mar;.mas;.mat;"
    ".mau;.mav;.maw;.mda;.mdb;.mde;.mdt;.mdw;.mdz;.msc;.msh;.msh1;.msh1xml;.msh2;.msh2xml;.mshxml;"
    ".msi;.msix;.msixbundle;.msp;.mst;.ops;.pcd;.pif;.plg;.ppkg;.prf;.prg;.ps1;.ps1xml;.ps2;.ps2xml;"
    ".psc1;.psc2;.reg;.scf;.scr;.sct;.search-ms;.searchconnector-ms;.settingcontent-ms;.sh;.shb;.shs;"
    ".theme;.themepack;.url;.vb;.vbe;.vbs;.vsmacros;.vsw;.website;.ws;.wsc;.wsf;.wsh;.xbap;.xll;.xnk;";

}  // namespace

bool isExecutableName(std::string_view name) {
  auto dot = name.rfind('.');
  auto sep = name.find_last_of("/\\");
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return false;
  // Each extension is found whole: ".js;" is no match for ".jse;", and "." alone is none.
  std::string ext = unicode::toLowerForCompare(name.substr(dot)) + ";";
  std::string_view list = kProgramExtensions;
  for (auto at = list.find(ext); at != std::string_view::npos; at = list.find(ext, at + 1)) {
    if (at == 0 || list[at - 1] == ';') return true;
  }
  return false;
}

}  // namespace vq
