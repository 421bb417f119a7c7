// Drives the Pascal unit against the library and the simulated device: both
// exports, their codes, and the bytes of every file written. Run in an empty
// folder, with VEDORUR_SIM_DISK set and the library and the simulator on the
// loader's path.
program check;

{$MODE DELPHI}

uses
  SysUtils, Classes, kelmora_vedorur;

var
  Failures: Integer = 0;
  Rec: array[0..143] of Byte;
  Other: array[0..143] of Byte;
  FollowUp: array[0..127] of Byte;
  Disk: string;
  I: Integer;
  Code: LongInt;

procedure Expect(Ok: Boolean; const What: string);
begin
  if not Ok then
  begin
    WriteLn(StdErr, 'pascal binding: ', What);
    Inc(Failures);
  end;
end;

procedure WriteBytes(const Path: string; const Data; Count: Integer);
var
  S: TFileStream;
begin
  S := TFileStream.Create(Path, fmCreate);
  try
    S.WriteBuffer(Data, Count);
  finally
    S.Free;
  end;
end;

procedure ExpectFile(const Path: string; const Data; Count: Integer);
var
  S: TFileStream;
  Got: array of Byte;
begin
  if not FileExists(Path) then
  begin
    Expect(False, Path + ' was not written');
    Exit;
  end;
  S := TFileStream.Create(Path, fmOpenRead);
  try
    SetLength(Got, S.Size);
    if S.Size > 0 then
      S.ReadBuffer(Got[0], S.Size);
  finally
    S.Free;
  end;
  Expect((Length(Got) = Count) and CompareMem(@Got[0], @Data, Count),
    Path + ' does not hold the expected bytes');
end;

begin
  Rec[0] := $0A; Rec[1] := $0B; Rec[2] := $00; Rec[3] := $7F;
  for I := 0 to 139 do
    Rec[4 + I] := Byte((I * 7 + 3) mod 256);
  for I := 0 to 127 do
    FollowUp[I] := Byte((I * 11 + $0D) mod 256);
  FillChar(Other, SizeOf(Other), 0);
  WriteBytes('record.bin', Rec, SizeOf(Rec));
  WriteBytes('follow.bin', FollowUp, SizeOf(FollowUp));
  Disk := GetEnvironmentVariable('VEDORUR_SIM_DISK');

  Code := write_file_to_disk('pas', @Rec[0], 144, 'record.bin', 'out/');
  Expect(Code = KELMORA_DISK_OK, 'disk: ' + IntToStr(Code));
  ExpectFile('out/pas_0a0b007f_response.txt', Rec[4], 140);
  Code := write_file_to_disk('pas', @Rec[0], 100, 'record.bin', 'out/');
  Expect(Code = KELMORA_DISK_ARGUMENTS, 'disk, length 100: ' + IntToStr(Code));
  Code := write_file_to_disk('pas', @Rec[0], 144, 'missing.bin', 'out/');
  Expect(Code = KELMORA_DISK_OPEN_PC_FILE, 'disk, no PC file: ' + IntToStr(Code));
  Expect(Pos('cannot be opened', KelmoraMeaning('write_file_to_disk', Code)) > 0,
    'meaning: ' + KelmoraMeaning('write_file_to_disk', Code));

  Code := write_file_to_dongle('pas', @Rec[0], 144, 'record.bin', '0:\request\', 2, 1);
  Expect(Code = KELMORA_DONGLE_OK, 'dongle, mode 2: ' + IntToStr(Code));
  ExpectFile(Disk + '/request/pas_0a0b007f_request.txt', Rec[4], 140);
  Code := write_file_to_dongle('pas', @Rec[0], 144, 'record.bin', '0:\response\', 1, $FFFFFFFF);
  Expect(Code = KELMORA_DONGLE_OK, 'dongle, mode 1: ' + IntToStr(Code));
  ExpectFile(Disk + '/response/pas_0a0b007f_response.txt', Rec[4], 140);
  Code := write_file_to_dongle('pasf', @FollowUp[0], 128, 'follow.bin', '0:\request\', 0, 1);
  Expect(Code = KELMORA_DONGLE_OK, 'dongle, mode 0: ' + IntToStr(Code));
  ExpectFile(Disk + '/request/pasf_0a0b007f_request.txt', FollowUp, 128);
  Code := write_file_to_dongle('pas', @Rec[0], 144, 'record.bin', '0:\request\', 2, 0);
  Expect(Code = KELMORA_DONGLE_ARGUMENTS, 'dongle, open_arg 0: ' + IntToStr(Code));
  Code := write_file_to_dongle('pas', @Other[0], 144, 'record.bin', '0:\request\', 2, 1);
  Expect(Code = KELMORA_DONGLE_RECORD_MISMATCH, 'dongle, other buffer: ' + IntToStr(Code));
  Expect(Pos('SHOpen', KelmoraMeaning('write_file_to_dongle', Code)) > 0,
    'meaning: ' + KelmoraMeaning('write_file_to_dongle', Code));

  if Failures <> 0 then
    Halt(1);
  WriteLn('pascal binding: all checks passed');
end.
