{ The client unit against qlgate-sim: sends, the errors by kind, and a
  re-send after a lost reply; the parts count against the qlgate tool's
  (the environment's QLGATE_CLI).
    qlgate32client_test HOST PORT
  The simulator has the accounts demo:demo-pass (5000 credits) and
  poor:poor-pass (0 credits) and two inbound messages. }
program qlgate32client_test;

{$MODE DELPHI}
{$CODEPAGE UTF8}

uses
  SysUtils, Classes, Process, fphttpclient, qlgate32, qlgate32client;

var
  Host: AnsiString;
  Port: LongInt;
  Failures: Integer = 0;

procedure Check(Condition: Boolean; const What: string);
begin
  if not Condition then
  begin
    WriteLn('FAIL: ', What);
    Inc(Failures);
  end;
end;

function NewClient(const User, Password: AnsiString): TQlgateClient;
begin
  Result := TQlgateClient.Create(User, Password);
  Result.Host := Host;
  Result.Port := Port;
end;

{ The simulator's control endpoints (not the gateway's paths). }
function Control(const Path, Body: string): string;
var
  Http: TFPHTTPClient;
begin
  Http := TFPHTTPClient.Create(nil);
  try
    if Body = '' then
      Result := Http.Get(Format('http://%s:%d%s', [Host, Port, Path]))
    else
      Result := Http.FormPost(Format('http://%s:%d%s', [Host, Port, Path]), Body);
  finally
    Http.Free;
  end;
end;

{ The submissions the simulator holds with this stop_dup_id, and the credits
  of the last (<batch_id>|<user>|<kind>|<stop_dup_id>|<recipients>|<credits>). }
function SubmissionsWith(StopDupId: LongWord; out Credits: Integer): Integer; overload;
var
  Lines: TStringList;
  I: Integer;
begin
  Result := 0;
  Credits := 0;
  Lines := TStringList.Create;
  try
    Lines.Text := Control('/sim/submissions', '');
    for I := 1 to Lines.Count - 1 do
      if Pos('|' + IntToStr(StopDupId) + '|', Lines[I]) > 0 then
      begin
        Inc(Result);
        Credits := StrToIntDef(Copy(Lines[I], LastDelimiter('|', Lines[I]) + 1, MaxInt), 0);
      end;
  finally
    Lines.Free;
  end;
end;

{ Every submission the simulator holds: 0|SUBMISSIONS|<count>. }
function AllSubmissions: Integer;
var
  Reply: string;
begin
  Reply := Control('/sim/submissions', '');
  Reply := Copy(Reply, 1, Pos(#10, Reply + #10) - 1);
  Result := StrToIntDef(Copy(Reply, LastDelimiter('|', Reply) + 1, MaxInt), -1);
end;

function SubmissionsWith(StopDupId: LongWord): Integer; overload;
var
  Credits: Integer;
begin
  Result := SubmissionsWith(StopDupId, Credits);
end;

procedure TestSendAndReport;
var
  Client: TQlgateClient;
  Submission: TQlgateSubmission;
  Deliveries: TQlgateDeliveries;
  Attempt: Integer;
begin
  Client := NewClient('demo', 'demo-pass');
  try
    Check(Abs(Client.Credits - 5000) < 0.001, 'credits 5000');
    Submission := Client.Send('27820000001,27820000999', 'Hello from Pascal');
    Check(Submission.BatchId > 0, 'send: a batch id');
    Check(Submission.Status = 'IN_PROGRESS', 'send: ' + Submission.Status);
    Check(Submission.StopDupId <> 0, 'send: the stop_dup_id it went with');
    Deliveries := nil;
    for Attempt := 1 to 100 do
    begin
      Deliveries := Client.GetReport(Submission.BatchId);
      if QlgateAllFinal(Deliveries) then
        Break;
      Sleep(50);
    end;
    Check(Length(Deliveries) = 2, 'report: two recipients');
    if Length(Deliveries) = 2 then
    begin
      Check((Deliveries[0].State = QLGATE_STATE_DELIVERED) and
            (Deliveries[0].Msisdn = '27820000001') and
            (Deliveries[0].StateText = 'Delivered to mobile'), 'report: the first delivered');
      Check(Deliveries[1].State = QLGATE_STATE_FAILED, 'report: the second failed');
      Check(Deliveries[0].Ref = AnsiString(IntToStr(Submission.BatchId)) + '.1',
            'report: ref ' + Deliveries[0].Ref);
      Check(Deliveries[0].Parts = 1, 'report: parts');
      Check(Abs(Deliveries[0].ChangedAt - Now) < 1 / 24 / 60, 'report: changed at, local time');
    end;
  finally
    Client.Free;
  end;
end;

procedure TestBatchAndSchedule;
var
  Client: TQlgateClient;
  Options: TQlgateSendOptions;
  Submission: TQlgateSubmission;
begin
  Client := NewClient('demo', 'demo-pass');
  try
    Options := QlgateSendOptions;
    Options.StopDupId := 777001;
    Submission := Client.SendBatch([QlgateBatchItem('27820000001', 'Hello Ann'),
                                    QlgateBatchItem('27820000002', 'Hello "Bob"')], Options);
    Check((Submission.BatchId > 0) and (Submission.StopDupId = 777001), 'batch: its identifier');
    Check(SubmissionsWith(777001) = 1, 'batch: one submission with it');

    Options := QlgateSendOptions;
    Options.SendTime := Now + 1;
    Submission := Client.Send('27820000001', 'Tomorrow', Options);
    Check(Submission.Status = 'SCHEDULED', 'scheduled: ' + Submission.Status);
  finally
    Client.Free;
  end;
end;

procedure TestLongText;
var
  Client: TQlgateClient;
  Options: TQlgateSendOptions;
  Text: UnicodeString;
  I: Integer;
  Submission: TQlgateSubmission;
  Raised: Boolean;
begin
  Text := '';
  for I := 1 to 30 do
    Text := Text + 'Привет мир';
  Client := NewClient('demo', 'demo-pass');
  try
    { 300 Cyrillic letters are 600 bytes of UTF-8: the record holds 160. }
    Raised := False;
    try
      Client.Send('27820000001', UTF8Encode(Text));
    except
      on E: EQlgateRequestError do
        Raised := True;
    end;
    Check(Raised, 'a text over the field is refused before sending');

    Text := Copy(Text, 1, 79); { 158 bytes, over one part's 70 letters }
    Raised := False;
    try
      Client.Send('27820000001', UTF8Encode(Text));
    except
      on E: EQlgateDataError do
        Raised := E.Code = QLGATE_STATUS_DATA;
    end;
    Check(Raised, '79 Cyrillic letters in one part: refused data (24)');
    Options := QlgateSendOptions;
    Options.AllowConcat := True;
    Options.MaxParts := 3;
    Submission := Client.Send('27820000001', UTF8Encode(Text), Options);
    Check((SubmissionsWith(Submission.StopDupId, I) = 1) and (I = 2),
          'multi-part: sent in two parts, charged ' + IntToStr(I));
  finally
    Client.Free;
  end;
end;

procedure TestErrors;
var
  Client: TQlgateClient;
  Kind: string;
begin
  Client := NewClient('demo', 'wrong');
  try
    Kind := '';
    try
      Client.Send('27820000001', 'Hello');
    except
      on E: EQlgateAuthenticationError do
        if (E.Code = 23) and not E.MayHaveBeenSent and (Pos('Authentication', E.Text) = 1) then
          Kind := 'authentication';
    end;
    Check(Kind = 'authentication', 'a wrong password: the authentication error');
    Kind := '';
    try
      Client.Credits;
    except
      on E: EQlgateAuthenticationError do
        Kind := 'authentication';
    end;
    Check(Kind = 'authentication', 'credits with a wrong password: the authentication error');
  finally
    Client.Free;
  end;

  Client := NewClient('poor', 'poor-pass');
  try
    Kind := '';
    try
      Client.Send('27820000001', 'Hello');
    except
      on E: EQlgateCreditError do
        Kind := 'credit';
    end;
    Check(Kind = 'credit', 'no credits: the credit error');
  finally
    Client.Free;
  end;

  Client := NewClient('demo', 'demo-pass');
  try
    Kind := '';
    try
      Client.Send('27820000001', '');
    except
      on E: EQlgateRequestError do
        if E.Code = SMSAPI_ERR_MESSAGE_ENCODE then
          Kind := 'request';
    end;
    Check(Kind = 'request', 'an empty text: refused before sending (1208)');
    Kind := '';
    try
      Client.GetReport(0);
    except
      on E: EQlgateRequestError do
        Kind := 'request';
    end;
    Check(Kind = 'request', 'batch id 0: refused before sending');
    Client.ServerId := 0;
    Kind := '';
    try
      Client.Credits;
    except
      on E: EQlgateRequestError do
        if E.Code = SMSAPI_ERR_SERVER_ID then
          Kind := 'request';
    end;
    Check(Kind = 'request', 'server id 0: refused before sending (-7)');

    { Nothing listens on port 1 here: no connection, nothing sent. }
    Client.Host := Host;
    Client.Port := 1;
    Kind := '';
    try
      Client.Send('27820000001', 'Hello');
    except
      on E: EQlgateTransportError do
        if (E.Code = 12029) and not E.MayHaveBeenSent then
          Kind := 'transport';
    end;
    Check(Kind = 'transport', 'no connection: a transport error, not sent');
  finally
    Client.Free;
  end;
end;

{ The answer is lost after the simulator took the submission: the error says
  so and carries the identifier, and the re-send with it makes no second. }
procedure TestResendWithIdentifier;
var
  Client: TQlgateClient;
  Options: TQlgateSendOptions;
  Submission: TQlgateSubmission;
  Lost: TQlgateSendOptions;
  Before: Integer;
begin
  Client := NewClient('demo', 'demo-pass');
  try
    Lost := QlgateSendOptions;
    Control('/sim/faults', 'drop_reply=1');
    try
      try
        Client.Send('27820000001', 'Exactly one', Lost);
      except
        on E: EQlgateError do
          if E.MayHaveBeenSent then
            Lost.StopDupId := E.StopDupId;
      end;
    finally
      Control('/sim/faults', 'drop_reply=0');
    end;
    Check(Lost.StopDupId <> 0, 're-send: the identifier from the error');
    Check(SubmissionsWith(Lost.StopDupId) = 1, 'a lost reply: the simulator took it');
    Options := Lost;
    Before := AllSubmissions;
    Submission := Client.Send('27820000001', 'Exactly one', Options);
    Check((Before > 0) and (AllSubmissions = Before), 're-send: no second submission');
    Check(Submission.StopDupId = Lost.StopDupId, 're-send: the same identifier');
    Check(SubmissionsWith(Lost.StopDupId) = 1, 're-send: exactly one submission');
  finally
    Client.Free;
  end;
end;

procedure TestInbox;
var
  Client: TQlgateClient;
  Messages: TQlgateInboundMessages;
begin
  Client := NewClient('demo', 'demo-pass');
  try
    Messages := Client.GetInbox;
    Check(Length(Messages) = 2, 'inbox: two messages');
    if Length(Messages) = 2 then
    begin
      Check(Messages[1].Text = UTF8Encode('a|b'#10'c 100% Grüße €'),
            'inbox: the text unescaped: ' + Messages[1].Text);
      Check(Messages[1].Sender = '27820000002', 'inbox: the sender');
      Check(Abs(Messages[0].ReceivedAt - Now) < 1 / 24, 'inbox: received at, local time');
      Check(Length(Client.GetInbox(Messages[1].Id)) = 0, 'inbox: none after the last');
    end;
  finally
    Client.Free;
  end;
end;

function Repeated(const Text: UnicodeString; Count: Integer): UnicodeString;
var
  I: Integer;
begin
  Result := '';
  for I := 1 to Count do
    Result := Result + Text;
end;

{ The tool's count of a text: "parts":N,"alphabet":"...","units":N, of its JSON. }
function ToolCount(const Text: RawByteString): AnsiString;
var
  Tool: TProcess;
  Chunk: array[0..4095] of AnsiChar;
  Got, Had, I: Integer;
  Output: AnsiString;
begin
  Tool := TProcess.Create(nil);
  try
    Tool.Executable := GetEnvironmentVariable('QLGATE_CLI');
    Tool.Parameters.Add('--json');
    Tool.Parameters.Add('--host');
    Tool.Parameters.Add('127.0.0.1');
    Tool.Parameters.Add('--user');
    Tool.Parameters.Add('demo');
    Tool.Parameters.Add('send');
    Tool.Parameters.Add('--dry-run');
    Tool.Parameters.Add('--');
    Tool.Parameters.Add('27820000001');
    Tool.Parameters.Add(Text);
    for I := 1 to GetEnvironmentVariableCount do
      Tool.Environment.Add(GetEnvironmentString(I));
    Tool.Environment.Add('QLGATE_PASSWORD=unused');
    Tool.Options := [poUsePipes];
    Tool.Execute;
    Tool.CloseInput;
    Output := '';
    repeat
      Got := Tool.Output.Read(Chunk[0], SizeOf(Chunk));
      if Got > 0 then
      begin
        Had := Length(Output);
        SetLength(Output, Had + Got);
        Move(Chunk[0], Output[Had + 1], Got);
      end;
    until Got <= 0;
    Tool.WaitOnExit;
  finally
    Tool.Free;
  end;
  I := Pos('"parts":', Output);
  Result := Copy(Output, I, Pos('"dry_run"', Output) - I);
end;

function Shown(const Parts: TQlgateParts): AnsiString;
begin
  Result := AnsiString(Format('"parts":%d,"alphabet":"%s","units":%d,',
                              [Parts.Parts, QlgateEncodingName(Parts.Encoding), Parts.Units]));
end;

procedure TestCountParts;
const
  Emoji: UnicodeString = #$D83D#$DE00; { one character, two UTF-16 units }
type
  TBoundary = record
    Name: string;
    Parts: LongInt;
    Encoding: TQlgateEncoding;
    Units, PerPart: LongInt;
  end;
const
  { Independent of the tool: the handset's rules, as numbers (texts below). }
  Boundaries: array[0..5] of TBoundary = (
    (Name: '161 septets'; Parts: 2; Encoding: qeGsm7; Units: 161; PerPart: 153),
    (Name: '153 two-septet characters'; Parts: 3; Encoding: qeGsm7; Units: 306; PerPart: 153),
    (Name: '70 Cyrillic letters'; Parts: 1; Encoding: qeUcs2; Units: 70; PerPart: 70),
    (Name: '71 Cyrillic letters'; Parts: 2; Encoding: qeUcs2; Units: 71; PerPart: 67),
    (Name: '135 UCS-2 units'; Parts: 3; Encoding: qeUcs2; Units: 135; PerPart: 67),
    (Name: 'an emoji across a part boundary'; Parts: 3; Encoding: qeUcs2; Units: 134; PerPart: 67));
var
  Names: TStringList;
  Texts: array of RawByteString;
  Parts: TQlgateParts;
  I, J: Integer;

  procedure Add(const Name: string; const Text: RawByteString);
  begin
    Names.Add(Name);
    SetLength(Texts, Length(Texts) + 1);
    Texts[High(Texts)] := Text;
  end;

begin
  Names := TStringList.Create;
  try
    Add('one letter', 'a');
    Add('GSM-7 with accents', UTF8Encode('Grüße à Çà'));
    Add('160 septets', UTF8Encode(Repeated('a', 158) + '{'));
    Add('161 septets', UTF8Encode(Repeated('a', 157) + '{}'));
    Add('extension characters', UTF8Encode('€[]{}|^~\'#12));
    Add('80 two-septet characters', UTF8Encode(Repeated('{', 80)));
    Add('81 two-septet characters', UTF8Encode(Repeated('{', 81)));
    { 76 of them fill a part of 153 septets: the 77th goes whole into the next. }
    Add('153 two-septet characters', UTF8Encode(Repeated('{', 153)));
    Add('line ends', 'a'#13#10'b'#10);
    Add('the escape itself is no GSM-7', 'a'#27'b');
    Add('the whole default alphabet', UTF8Encode('@£$¥èéùìòÇØøÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ ¤¡ÄÖÑÜ§¿äöñüà'));
    Add('70 Cyrillic letters', UTF8Encode(Repeated('я', 70)));
    Add('71 Cyrillic letters', UTF8Encode(Repeated('я', 71)));
    Add('79 Cyrillic letters', UTF8Encode(Repeated('я', 79)));
    Add('134 UCS-2 units', UTF8Encode('я' + Repeated('a', 133)));
    Add('135 UCS-2 units', UTF8Encode('я' + Repeated('a', 134)));
    Add('35 emoji', UTF8Encode(Repeated(Emoji, 35)));
    Add('36 emoji', UTF8Encode(Repeated(Emoji, 36)));
    { The emoji would take units 67 and 68: it goes whole into the second
      part, and the last letter into a third. }
    Add('an emoji across a part boundary', UTF8Encode(Repeated('a', 66) + Emoji + Repeated('a', 66)));
    Add('a Greek letter outside GSM-7', UTF8Encode('Δ is GSM-7, α is not'));
    Add('ç is not GSM-7, Ç is', UTF8Encode('Ç ç'));
    { Bytes that are no UTF-8 count as Windows-1252: é, and € (an extension character). }
    Add('a Windows-1252 letter', 'caf'#$E9);
    Add('a Windows-1252 euro sign', 'a'#$80);
    Add('a Windows-1252 byte outside GSM-7', 'a'#$99);
    Add('a UTF-8 sequence cut short', 'a'#$D0);
    Add('an overlong UTF-8 form', 'a'#$C0#$AF);
    Add('an overlong UTF-8 form of three bytes', 'a'#$E0#$80#$AF);
    Add('a UTF-16 surrogate in UTF-8', 'a'#$ED#$A0#$80);
    for I := 0 to Names.Count - 1 do
    begin
      Parts := QlgateCountParts(Texts[I]);
      Check(Shown(Parts) = ToolCount(Texts[I]),
            'count of ' + Names[I] + ': ' + string(Shown(Parts)) + ' against the tool''s ' +
            string(ToolCount(Texts[I])));
    end;
    for J := Low(Boundaries) to High(Boundaries) do
    begin
      I := Names.IndexOf(Boundaries[J].Name);
      Parts := QlgateCountParts(Texts[I]);
      Check((Parts.Parts = Boundaries[J].Parts) and (Parts.Encoding = Boundaries[J].Encoding) and
            (Parts.Units = Boundaries[J].Units) and (Parts.UnitsPerPart = Boundaries[J].PerPart),
            'count of ' + Boundaries[J].Name + ': ' + string(Shown(Parts)) + ' per part ' +
            IntToStr(Parts.UnitsPerPart));
    end;
    Parts := QlgateCountParts('');
    Check((Parts.Parts = 0) and (Parts.Units = 0) and (Parts.Encoding = qeGsm7) and
          (Parts.UnitsPerPart = 160), 'an empty text takes no part');
  finally
    Names.Free;
  end;
end;

procedure Run(Test: TProcedure; const Name: string);
begin
  try
    Test;
  except
    on E: Exception do
      Check(False, Name + ': ' + E.ClassName + ': ' + E.Message);
  end;
end;

begin
  if ParamCount <> 2 then
  begin
    WriteLn(ErrOutput, 'usage: qlgate32client_test HOST PORT');
    Halt(2);
  end;
  Host := AnsiString(ParamStr(1));
  Port := StrToInt(ParamStr(2));
  Run(TestSendAndReport, 'send and report');
  Run(TestBatchAndSchedule, 'batch and schedule');
  Run(TestLongText, 'long text');
  Run(TestErrors, 'errors');
  Run(TestResendWithIdentifier, 're-send with the identifier');
  Run(TestInbox, 'inbox');
  Run(TestCountParts, 'the parts count');
  if Failures > 0 then
  begin
    WriteLn(Failures, ' failed');
    Halt(1);
  end;
  WriteLn('all passed');
end.
