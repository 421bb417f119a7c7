// A host in Delphi or Free Pascal: writes a transfer record to a folder on
// the PC, sends it to the dongle as a request and its follow-up record
// after it, and says what a failure means.
//
//   fpc -Mdelphi sample.pas        (kelmora_vedorur.pas beside it)
//   sample [OPEN_ARG]
//
// Run it in an empty folder, with the kelmora_vedorur.dll of the program's
// bitness beside it (README.md). OPEN_ARG is the value your dongle is opened
// with (default 1). Without a dongle, put the simulated VEDorur.dll (the
// zip's tools\ folder) beside the program and set VEDORUR_SIM_DISK to a
// folder: the dongle's files land there.
program sample;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$APPTYPE CONSOLE}

uses
  SysUtils, Classes, kelmora_vedorur;

procedure WriteBytes(const Path: string; const Data: array of Byte);
var
  S: TFileStream;
begin
  S := TFileStream.Create(Path, fmCreate);
  try
    S.WriteBuffer(Data[0], Length(Data));
  finally
    S.Free;
  end;
end;

var
  Rec: array[0..143] of Byte;
  FollowUp: array[0..127] of Byte;
  OpenArg: LongWord;
  Code, Mode, I: LongInt;
begin
  OpenArg := 1;
  if ParamCount > 0 then
    OpenArg := LongWord(StrToInt64(ParamStr(1)));
  // A transfer record: a 4-byte tag (0a 0b 00 7f names the files), then 140
  // bytes of payload. The PC file holds the same bytes.
  Rec[0] := $0A; Rec[1] := $0B; Rec[2] := $00; Rec[3] := $7F;
  for I := 0 to 139 do
    Rec[4 + I] := Byte(I);
  for I := 0 to 127 do
    FollowUp[I] := Byte(128 + I);
  WriteBytes('record.bin', Rec);
  WriteBytes('follow-up.bin', FollowUp);

  // The folder is a prefix of the file name: it ends with a separator. The
  // record goes as an array of bytes, whose length the unit checks.
  Code := write_file_to_disk('sample', Rec, 144, 'record.bin', 'out' + PathDelim);
  if Code <> KELMORA_DISK_OK then
  begin
    WriteLn(ErrOutput, 'sample: write_file_to_disk returned ', Code, ': ',
      KelmoraDescribe('write_file_to_disk', Code));
    Halt(1);
  end;
  WriteLn('sample: wrote out', PathDelim, 'sample_0a0b007f_response.txt');

  Mode := 2;
  Code := write_file_to_dongle('sample', Rec, 144, 'record.bin', '0:\request\', Mode, OpenArg);
  if Code = KELMORA_DONGLE_OK then
  begin
    Mode := 0;
    Code := write_file_to_dongle('sample-follow', FollowUp, 128, 'follow-up.bin',
      '0:\request\', Mode, OpenArg);
  end;
  if Code <> KELMORA_DONGLE_OK then
  begin
    // For example -10: the device library VEDorur is not found, ...; or the
    // file on the virtual disk ... The line the library added to its
    // failure log tells which.
    WriteLn(ErrOutput, 'sample: write_file_to_dongle returned ', Code, ' in mode ', Mode, ': ',
      KelmoraDescribe('write_file_to_dongle', Code, Mode));
    Halt(1);
  end;
  WriteLn('sample: sent the record and its follow-up to the dongle''s 0:\request\');
end.
