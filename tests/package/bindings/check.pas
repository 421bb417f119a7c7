// Drives the Pascal unit against the library and the simulated device: both
// exports through both overloads (pointer and array of bytes), their codes
// and meanings narrowed by the mode, the bytes of every file written, and
// the arrays refused before a call. Run in an empty folder, with
// VEDORUR_SIM_DISK set, the library and the simulator where the program
// finds them, and KELMORA_TEST_LOG naming the library's failure log.
program check;

{$MODE DELPHI}

uses
  SysUtils, Classes, kelmora_vedorur;

type
  // A call with the record as an array of Size bytes; Expected is a code,
  // or Refused: EArgumentException before the call.
  TArrayCase = record
    Dongle: Boolean;
    Size, Length, Mode, Expected: LongInt;
  end;

  TDescribeCase = record
    FunctionName: string;
    Code, Mode: LongInt;
    Narrow: Boolean;
    Names: string;  // the meanings expected, by name, joined by ','
  end;

const
  Refused = 1;
  ArrayCases: array[0..9] of TArrayCase = (
    (Dongle: False; Size: 100; Length: 144; Mode: 0; Expected: Refused),
    (Dongle: False; Size: 143; Length: 144; Mode: 0; Expected: Refused),
    (Dongle: False; Size: 100; Length: 100; Mode: 0; Expected: KELMORA_DISK_ARGUMENTS),
    (Dongle: False; Size: 150; Length: 144; Mode: 0; Expected: KELMORA_DISK_OK),
    (Dongle: True; Size: 128; Length: 144; Mode: 2; Expected: Refused),
    (Dongle: True; Size: 143; Length: 144; Mode: 1; Expected: Refused),
    // 128 outside mode 0 is refused by the library without reading.
    (Dongle: True; Size: 128; Length: 128; Mode: 2; Expected: KELMORA_DONGLE_ARGUMENTS),
    (Dongle: True; Size: 127; Length: 128; Mode: 0; Expected: Refused),
    (Dongle: True; Size: 128; Length: 128; Mode: 0; Expected: KELMORA_DONGLE_OK),
    (Dongle: True; Size: 144; Length: 144; Mode: 1; Expected: KELMORA_DONGLE_OK)
  );
  DescribeCases: array[0..5] of TDescribeCase = (
    (FunctionName: 'write_file_to_dongle'; Code: -4; Mode: 2; Narrow: True;
     Names: 'KELMORA_DONGLE_RECORD_MISMATCH,KELMORA_DONGLE_OPEN_DISK'),
    (FunctionName: 'write_file_to_dongle'; Code: -4; Mode: 0; Narrow: True;
     Names: 'KELMORA_DONGLE_FOLLOW_UP_MISMATCH,KELMORA_DONGLE_OPEN_DISK'),
    (FunctionName: 'write_file_to_dongle'; Code: -4; Mode: 0; Narrow: False;
     Names: 'KELMORA_DONGLE_RECORD_MISMATCH,KELMORA_DONGLE_FOLLOW_UP_MISMATCH,' +
            'KELMORA_DONGLE_OPEN_DISK'),
    (FunctionName: 'write_file_to_dongle'; Code: -3; Mode: 0; Narrow: True;
     Names: 'KELMORA_DONGLE_READ_FOLLOW_UP,KELMORA_DONGLE_NO_DEVICES'),
    (FunctionName: 'write_file_to_dongle'; Code: -3; Mode: -7; Narrow: True;
     Names: 'KELMORA_DONGLE_READ_RECORD,KELMORA_DONGLE_NO_DEVICES'),
    // The disk export has no mode: a mode given narrows nothing.
    (FunctionName: 'write_file_to_disk'; Code: -4; Mode: 0; Narrow: True;
     Names: 'KELMORA_DISK_RECORD_MISMATCH')
  );

var
  Failures: Integer = 0;
  Rec: array[0..149] of Byte;  // a transfer record and 6 bytes more
  Other: array[0..143] of Byte;
  FollowUp: array[0..127] of Byte;
  Buffer: array of Byte;
  Disk: string;
  I, Before: Integer;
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
  S := TFileStream.Create(Path, fmOpenRead or fmShareDenyNone);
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

function LogSize: Int64;
var
  S: TFileStream;
begin
  Result := 0;
  if not FileExists(GetEnvironmentVariable('KELMORA_TEST_LOG')) then
    Exit;
  S := TFileStream.Create(GetEnvironmentVariable('KELMORA_TEST_LOG'),
    fmOpenRead or fmShareDenyNone);
  try
    Result := S.Size;
  finally
    S.Free;
  end;
end;

// The meanings of the codes named in Names (joined by ','), as
// KelmoraDescribe joins them.
function MeaningsOf(const Names: string): string;
var
  List: TStringList;
  I, J: Integer;
begin
  Result := '';
  List := TStringList.Create;
  try
    List.CommaText := Names;
    for I := 0 to List.Count - 1 do
      for J := Low(KelmoraCodes) to High(KelmoraCodes) do
        if KelmoraCodes[J].Name = List[I] then
        begin
          if Result <> '' then
            Result := Result + '; or ';
          Result := Result + KelmoraCodes[J].Meaning;
        end;
  finally
    List.Free;
  end;
end;

// The call of an array case: its code, or Refused.
function RunArrayCase(const C: TArrayCase): LongInt;
var
  Bytes: array of Byte;
begin
  SetLength(Bytes, C.Size);
  if C.Dongle and (C.Mode = 0) then
    Move(FollowUp, Bytes[0], C.Size)
  else
    Move(Rec, Bytes[0], C.Size);
  try
    if not C.Dongle then
      Result := write_file_to_disk('pasa', Bytes, C.Length, 'record.bin', 'out/')
    else if C.Mode = 0 then
      Result := write_file_to_dongle('pasa', Bytes, C.Length, 'follow.bin', '0:\request\',
        C.Mode, 1)
    else
      Result := write_file_to_dongle('pasa', Bytes, C.Length, 'record.bin', '0:\request\',
        C.Mode, 1);
  except
    on EArgumentException do
      Result := Refused;
  end;
end;

begin
  Rec[0] := $0A; Rec[1] := $0B; Rec[2] := $00; Rec[3] := $7F;
  for I := 0 to 145 do
    Rec[4 + I] := Byte((I * 7 + 3) mod 256);
  for I := 0 to 127 do
    FollowUp[I] := Byte((I * 11 + $0D) mod 256);
  FillChar(Other, SizeOf(Other), 0);
  WriteBytes('record.bin', Rec, 144);
  WriteBytes('follow.bin', FollowUp, SizeOf(FollowUp));
  Disk := GetEnvironmentVariable('VEDORUR_SIM_DISK');

  // The main paths, the record by pointer.
  Code := write_file_to_disk('pas', @Rec[0], 144, 'record.bin', 'out/');
  Expect(Code = KELMORA_DISK_OK, 'disk: ' + IntToStr(Code));
  ExpectFile('out/pas_0a0b007f_response.txt', Rec[4], 140);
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
  Code := write_file_to_dongle('pas', Other, 144, 'record.bin', '0:\request\', 2, 1);
  Expect(Code = KELMORA_DONGLE_RECORD_MISMATCH, 'dongle, other buffer: ' + IntToStr(Code));
  Expect(KelmoraDescribe('write_file_to_dongle', Code, 2) =
    MeaningsOf('KELMORA_DONGLE_RECORD_MISMATCH,KELMORA_DONGLE_OPEN_DISK'),
    'a mode-2 -4: ' + KelmoraDescribe('write_file_to_dongle', Code, 2));

  // The record as an array of bytes: never shorter than what the library
  // reads. Refused calls first, with the log's size around them.
  Before := LogSize;
  for I := Low(ArrayCases) to High(ArrayCases) do
    if ArrayCases[I].Expected = Refused then
      Expect(RunArrayCase(ArrayCases[I]) = Refused,
        Format('array case %d: not refused', [I]));
  Expect(LogSize = Before, 'a refused array reached the library (it logged)');
  for I := Low(ArrayCases) to High(ArrayCases) do
    if ArrayCases[I].Expected <> Refused then
    begin
      Code := RunArrayCase(ArrayCases[I]);
      Expect(Code = ArrayCases[I].Expected,
        Format('array case %d: %d, expected %d', [I, Code, ArrayCases[I].Expected]));
    end;
  // An empty array goes as nil, which the library refuses.
  SetLength(Buffer, 0);
  Code := write_file_to_disk('pase', Buffer, 100, 'record.bin', 'out/');
  Expect(Code = KELMORA_DISK_ARGUMENTS, 'disk, an empty array: ' + IntToStr(Code));

  // KelmoraDescribe: the meanings a code can have in the call's mode.
  for I := Low(DescribeCases) to High(DescribeCases) do
    with DescribeCases[I] do
      if Narrow then
        Expect(KelmoraDescribe(FunctionName, Code, Mode) = MeaningsOf(Names),
          Format('describe case %d: %s', [I, KelmoraDescribe(FunctionName, Code, Mode)]))
      else
        Expect(KelmoraDescribe(FunctionName, Code) = MeaningsOf(Names),
          Format('describe case %d: %s', [I, KelmoraDescribe(FunctionName, Code)]));
  Expect(KelmoraDescribe('write_file_to_dongle', -42, 2) =
    'not a result code of write_file_to_dongle in mode 2', 'describe of an unknown code');

  if Failures <> 0 then
    Halt(1);
  WriteLn('pascal binding: all checks passed');
end.
