@echo off
echo Brantor opened this batch file through the shell at %TIME%> "%~dp0demo-note.txt"
