{ The client unit against qlgate-sim: sends, the errors by kind, and a
  re-send after a lost reply.
    qlgate32client_test HOST PORT
  The simulator has the accounts demo:demo-pass (5000 credits) and
  poor:poor-pass (0 credits) and two inbound messages. }
program qlgate32client_test;

{$MODE DELPHI}
{$CODEPAGE UTF8}

uses
  SysUtils, Classes, fphttpclient, qlgate32, qlgate32client;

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
  if Failures > 0 then
  begin
    WriteLn(Failures, ' failed');
    Halt(1);
  end;
  WriteLn('all passed');
end.
