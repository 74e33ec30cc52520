// A small archive listing that the server tests index.
#pragma once

constexpr const char* kMuseumListing =
    ".:\n"
    "drwxr-xr-x   3 ftp      ftp          512 Jan  1  1993 pub\n"
    "\n"
    "/pub:\n"
    "total 8\n"
    "drwxr-xr-x   2 ftp      ftp          512 Jan  3  1994 gnu\n"
    "drwxr-xr-x   2 ftp      ftp          512 Mar 10  1995 x11\n"
    "-rw-r--r--   1 ftp      ftp         1200 Feb 14  1993 README\n"
    "\n"
    "/pub/gnu:\n"
    "total 4\n"
    "-rw-r--r--   1 ftp      ftp      1234567 Jun 15  1996 emacs-19.34.tar.gz\n"
    "-rw-r--r--   1 ftp      ftp        88888 Jun 16  1996 emacs-19.34.README\n"
    "-rw-r--r--   1 ftp      ftp         4242 Jul  1  1996 Emacs\n"
    "lrwxrwxrwx   1 ftp      ftp           18 Jul  2  1996 emacs -> emacs-19.34.tar.gz\n"
    "this line is junk\n"
    "\n"
    "/pub/x11:\n"
    "-rw-r--r--   1 ftp      ftp         9999 Mar 10  1995 xemacs.tar\n";

constexpr const char* kOtherListing =
    "./mirror/gnu:\n"
    "-rw-r--r-- 1 root 1234567 Jun 15  1996 emacs-19.34.tar.gz\n"
    "-rw-r--r-- 1 root  555 Aug  1 12:30 notes.txt\n";
