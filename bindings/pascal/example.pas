{ Sends a message, waits for its delivery report, and reads the inbox.
    fpc example.pas && ./example [HOST PORT]     (default: qlgate-sim on 127.0.0.1:5567) }
program example;

{$MODE DELPHI}
{$CODEPAGE UTF8} { this file is UTF-8: its literals are text, not bytes }

uses
  SysUtils, qlgate32;

var
  Network: SMSAPI_NETWORKCONFIGURATION;
  Account: SMSAPI_ACCOUNTINFO;
  Message: SMSAPI_MESSAGEINFO;
  Response: SMSAPI_RESPONSE;
  Text: array[0..65535] of AnsiChar;
  Reply: AnsiString;
  BatchId, Attempt: Integer;

{ A fresh response record over Text (buffer and size first: initialising
  clears that buffer). }
procedure ResetResponse;
begin
  Response.buffer := @Text[0];
  Response.buffer_size := SizeOf(Text);
  smsapi_initialize_defaults(Response, SizeOf(Response));
end;

{ Whether every recipient's status in a report is final: the first field of
  each line after the first. }
function AllFinal(const Report: AnsiString): Boolean;
var
  Rest: AnsiString;
  LineEnd: Integer;
begin
  Result := True;
  Rest := Copy(Report, Pos(#10, Report) + 1, MaxInt);
  while Rest <> '' do
  begin
    LineEnd := Pos(#10, Rest);
    if LineEnd = 0 then
      LineEnd := Length(Rest) + 1;
    if not SmsApiIsFinal(StrToIntDef(Copy(Rest, 1, Pos('|', Rest) - 1), 0)) then
      Result := False;
    Delete(Rest, 1, LineEnd);
  end;
end;

function Answered(Ok: SMSAPI_BOOL): Boolean;
begin
  Reply := SmsApiResponseText(Response, SizeOf(Text));
  Result := (Ok = 1) and (Response.result_code = SMSAPI_OK);
  if not Result then
    WriteLn(ErrOutput, 'failed (', Response.result_code, '): ', Reply);
end;

begin
  smsapi_initialize_defaults(Network, SizeOf(Network)); { direct, default ports }
  smsapi_initialize_defaults(Account, SizeOf(Account));
  Account.server_id := QLON_SERVER_CUSTOM;
  if ParamCount >= 2 then
  begin
    SmsApiSetText(Account.custom_host, AnsiString(ParamStr(1)));
    Network.server_port := StrToInt(ParamStr(2));
  end
  else
  begin
    SmsApiSetText(Account.custom_host, '127.0.0.1');
    Network.server_port := 5567;
  end;
  SmsApiSetText(Account.username, 'demo');
  SmsApiSetText(Account.password, 'demo-pass');

  ResetResponse;
  if not Answered(smsapi_getcredits(Network, Account, Response)) then
    Halt(1);
  WriteLn('credits: ', Reply);

  smsapi_initialize_defaults(Message, SizeOf(Message)); { a new stop_dup_id }
  Message.msisdn := '27820000001,27820000999';
  SmsApiSetText(Message.message, UTF8Encode('Grüße from Pascal')); { the gateway takes UTF-8 }
  ResetResponse;
  if not Answered(smsapi_sendsms(Network, Account, Message, Response)) then
    Halt(1);
  WriteLn('submission: ', Reply); { 0|IN_PROGRESS|<batch id>, or the gateway's refusal }
  BatchId := StrToIntDef(Copy(Reply, LastDelimiter('|', Reply) + 1, MaxInt), 0);
  if (Pos('0|IN_PROGRESS|', Reply) <> 1) or (BatchId = 0) then
    Halt(1);

  for Attempt := 1 to 100 do { until every recipient's state is final }
  begin
    ResetResponse;
    if not Answered(smsapi_getreport(Network, Account, BatchId, Response)) then
      Halt(1);
    if AllFinal(Reply) then
      Break;
    Sleep(100);
  end;
  WriteLn('report:'#10, Reply);

  ResetResponse;
  if not Answered(smsapi_getinbox(Network, Account, 0, Response)) then
    Halt(1);
  WriteLn('inbox:'#10, Reply);
end.
